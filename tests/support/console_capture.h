// The local console's bytes, captured from a child process whose standard
// output is a pipe (no colours, "\n" line ends) or a real pseudo-terminal in
// raw mode (colours, "\r\n"): the harness of the console's tests.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/console.h"
#include "platform/exit.h"
#include "platform/sys.h"

namespace test {

// Everything written to fd 1 through the platform seam while it lives.
class ConsoleCapture {
 public:
  // The console collects its output: what an earlier test left queued goes
  // out here, before the capture starts.
  ConsoleCapture() : table_(Capturing()) { Clear(); }
  std::string Text() const {
    platform::console::Flush();
    return Buffer();
  }
  void Clear() {
    platform::console::Flush();
    Buffer().clear();
  }

 private:
  static std::string& Buffer() {
    static std::string captured;
    return captured;
  }
  static ssize_t Write(int fd, const void* buf, size_t n) {
    if (fd != 1) return platform::sys::Defaults().write(fd, buf, n);
    Buffer().append(static_cast<const char*>(buf), n);
    return static_cast<ssize_t>(n);
  }
  static platform::sys::Table Capturing() {
    platform::sys::Table t = platform::sys::Current();
    t.write = &Write;
    return t;
  }
  platform::sys::ScopedTable table_;
};

struct CapturedConsole {
  int exitCode = -1;
  std::string out;
};

// Runs `body` in a child whose fd 1 is a pipe or the slave side of a
// pseudo-terminal in raw mode, and returns everything written there.
template <typename Body>
CapturedConsole CaptureConsole(bool terminal, Body body) {
  CapturedConsole result;
  int readFd = -1, writeFd = -1;
  std::string slaveName;
  if (terminal) {
    readFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (readFd < 0 || ::grantpt(readFd) != 0 || ::unlockpt(readFd) != 0) return result;
    slaveName = ::ptsname(readFd);
  } else {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return result;
    readFd = p[0];
    writeFd = p[1];
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = terminal ? ::open(slaveName.c_str(), O_RDWR | O_NOCTTY) : writeFd;
    if (fd < 0) ::_exit(120);
    if (terminal) {
      struct termios t {};
      ::tcgetattr(fd, &t);
      ::cfmakeraw(&t);
      ::tcsetattr(fd, TCSANOW, &t);
    }
    ::dup2(fd, 1);
    platform::console::Startup();
    body();
    platform::Exit(0);
  }
  if (writeFd >= 0) ::close(writeFd);
  // A pseudo-terminal's master reads EIO once the child's side is closed.
  char buf[4096];
  for (;;) {
    ssize_t r = ::read(readFd, buf, sizeof buf);
    if (r > 0) {
      result.out.append(buf, static_cast<size_t>(r));
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(readFd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace test
