/*
 * Each function wraps one system call or one whole-file transfer and hands back the errno captured
 * right after the failing call, before another call can replace it. Descriptors are opened and
 * closed within a single call. The only shared state is the process's current folder, which
 * EnterFolder changes and from which relative paths then start.
 */
#include "platform/folders.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/sys.h"

namespace platform {

int MakeFolder(const std::string& path) { return sys::Mkdir(path.c_str(), 0755) == 0 ? 0 : errno; }

bool IsFolder(const std::string& path) {
  struct stat st {};
  return sys::Stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int EnterFolder(const std::string& path) { return sys::Chdir(path.c_str()) == 0 ? 0 : errno; }

int CurrentFolder(std::string& out) {
  char buf[PATH_MAX];
  if (sys::Getcwd(buf, sizeof buf) == nullptr) return errno;
  out = buf;
  return 0;
}

int AbsolutePath(const std::string& path, std::string& out) {
  char buf[PATH_MAX];
  if (sys::Realpath(path.c_str(), buf) == nullptr) return errno;
  out = buf;
  return 0;
}

int WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
  int fd = sys::Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return errno;
  size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    ssize_t w = sys::Write(fd, bytes.data() + done, bytes.size() - done);
    // A write that moves nothing counts as an I/O error; otherwise `done` would never grow and the
    // loop would not end.
    if (w <= 0) {
      err = w < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(w);
  }
  // A close reports a write the system had deferred (network file systems).
  if (sys::Close(fd) != 0 && err == 0) err = errno;
  return err;
}

int ReadInPieces(const std::string& path, const std::function<void(std::string_view piece)>& take) {
  int fd = sys::Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  char buf[65536];
  int err = 0;
  for (;;) {
    ssize_t n = sys::Read(fd, buf, sizeof buf);
    if (n < 0) err = errno;
    if (n <= 0) break;
    // The piece points into `buf`, which the next read overwrites, so `take` must copy what it
    // keeps.
    take(std::string_view(buf, static_cast<size_t>(n)));
  }
  sys::Close(fd);
  return err;
}

}  // namespace platform
