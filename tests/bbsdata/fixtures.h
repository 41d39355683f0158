// Helpers for the BBS data tests: a temporary folder, whole-file reads and
// writes, hand-built host files, a second process that holds the header
// range, and a recorder on the system-call seam that counts lock requests
// and keeps what reaches the local console.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "tests/support/temp_folder.h"
#include "util/bytes.h"

namespace bbstest {

using Bytes = std::vector<uint8_t>;

class TempDir {
 public:
  TempDir() : path_(test::MakeTempFolder("bbsdata")) {}
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A record file with the host's 12-byte header.
inline Bytes SharedImage(uint16_t recordSize, int32_t dataOffset, const std::vector<Bytes>& records) {
  Bytes b(static_cast<size_t>(dataOffset), 0);
  util::Store16(b, 2, recordSize);
  util::Store32(b, 4, static_cast<uint32_t>(dataOffset));
  for (const Bytes& r : records) {
    Bytes rec = r;
    rec.resize(recordSize, 0);
    b.insert(b.end(), rec.begin(), rec.end());
  }
  return b;
}

// A record whose every byte tells its record and offset apart.
inline Bytes PatternRecord(size_t size, uint8_t seed) {
  Bytes r(size);
  for (size_t i = 0; i < size; ++i) r[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return r;
}

// The fields of a CONFIG.SL2 image the tests set; offsets as the host
// writes them, spelled out here rather than taken from the code under test.
struct ConfigFields {
  int16_t nodeNumber = 1;
  int16_t nodeCount = 1;
  int16_t version = 200;
  std::string dataPath;
  std::string chatPath;
  int32_t userNumber = 1;
};

inline Bytes ConfigImage(const ConfigFields& f, size_t size = 6858) {
  Bytes b(size, 0);
  util::Store16(b, 57, static_cast<uint16_t>(f.nodeNumber));
  util::Store16(b, 59, static_cast<uint16_t>(f.nodeCount));
  util::Store16(b, 61, static_cast<uint16_t>(f.version));
  util::StoreShortStr(b, 155, 45, f.dataPath);
  util::StoreShortStr(b, 201, 45, f.chatPath);
  util::Store32(b, 616, static_cast<uint32_t>(f.userNumber));
  return b;
}

// Preset k (A = 1): its day count and its 16-byte access block.
inline void SetPreset(Bytes& image, int k, int16_t days, const Bytes& block) {
  size_t at = 1154 + 39 * static_cast<size_t>(k);
  util::Store16(image, at, static_cast<uint16_t>(days));
  for (size_t i = 0; i < 16; ++i) image[at + 2 + i] = block[i];
}

// Runs `body` in a child process and waits for it; true when it exited 0.
inline bool RunChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline int TryLock(int fd, short type, off_t start, off_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return fcntl(fd, F_OFD_SETLK, &fl);
}

// Whether another process could take the header range of `path` now.
inline bool HeaderRangeFree(const std::string& path) {
  return RunChild([&] {
    int fd = open(path.c_str(), O_RDWR);
    return fd >= 0 && TryLock(fd, F_WRLCK, 0, 12) == 0 ? 0 : 1;
  });
}

// Another node: a child process that holds bytes 0..11 of a file until it is
// told to let go.
class RangeHolder {
 public:
  explicit RangeHolder(const std::string& path) {
    int held[2], cmd[2];
    if (pipe(held) != 0 || pipe(cmd) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(held[0]);
      close(cmd[1]);
      int fd = open(path.c_str(), O_RDWR);
      char ok = fd >= 0 && TryLock(fd, F_WRLCK, 0, 12) == 0 ? 'h' : 'x';
      (void)!write(held[1], &ok, 1);
      char c;
      while (read(cmd[0], &c, 1) == 1) {
        TryLock(fd, F_UNLCK, 0, 12);
        (void)!write(held[1], "u", 1);
      }
      _exit(0);
    }
    close(held[1]);
    close(cmd[0]);
    from_ = held[0];
    to_ = cmd[1];
    char c = 0;
    held_ = read(from_, &c, 1) == 1 && c == 'h';
  }
  ~RangeHolder() {
    close(to_);
    close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }
  // Returns once the child has unlocked.
  void Release() {
    int saved = errno;
    char c;
    if (write(to_, "r", 1) == 1) (void)!read(from_, &c, 1);
    errno = saved;
  }

 private:
  pid_t pid_ = -1;
  int from_ = -1;
  int to_ = -1;
  bool held_ = false;
};

// Counts lock and unlock requests reaching the system, keeps what is
// written to standard output (the local console) and to standard error
// (the explanations), and lets a test act on the n-th failed lock attempt.
struct Recorder {
  int locks = 0;
  int unlocks = 0;
  int failedLocks = 0;
  std::string console;
  std::string explained;
  std::function<void(int)> onFailedLock;
  std::function<void(int fd, ssize_t got)> afterRead;
  int writes = 0;

  static Recorder*& Active() {
    static Recorder* active = nullptr;
    return active;
  }
  static int Lock(int fd, int cmd, struct flock* fl) {
    Recorder* r = Active();
    (fl->l_type == F_UNLCK ? r->unlocks : r->locks)++;
    int rc = platform::sys::Defaults().fcntl_lock(fd, cmd, fl);
    if (rc != 0 && fl->l_type != F_UNLCK) {
      int saved = errno;
      ++r->failedLocks;
      if (r->onFailedLock) r->onFailedLock(r->failedLocks);
      errno = saved;
    }
    return rc;
  }
  static ssize_t Write(int fd, const void* buf, size_t n) {
    Recorder* r = Active();
    if (fd == 1 || fd == 2) {
      (fd == 1 ? r->console : r->explained).append(static_cast<const char*>(buf), n);
      return static_cast<ssize_t>(n);
    }
    ++r->writes;
    return platform::sys::Defaults().write(fd, buf, n);
  }
  static ssize_t Read(int fd, void* buf, size_t n) {
    ssize_t got = platform::sys::Defaults().read(fd, buf, n);
    Recorder* r = Active();
    if (r->afterRead) {
      int saved = errno;
      auto hook = std::move(r->afterRead);
      r->afterRead = nullptr;
      hook(fd, got);
      errno = saved;
    }
    return got;
  }
  static platform::sys::Table Table() {
    platform::sys::Table t = platform::sys::Current();
    t.fcntl_lock = Lock;
    t.write = Write;
    t.read = Read;
    return t;
  }
};

// Installs a Recorder on the seam for its lifetime.
class ScopedRecorder : public Recorder {
 public:
  ScopedRecorder() : table_(Install(this)) {}
  ~ScopedRecorder() { Active() = nullptr; }

 private:
  static platform::sys::Table Install(Recorder* r) {
    Active() = r;
    return Table();
  }
  platform::sys::ScopedTable table_;
};

// Death tests match standard error; the console writes to standard output.
inline void ConsoleToStderr() { dup2(2, 1); }

}  // namespace bbstest
