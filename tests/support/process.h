// The programs and tools of build/bin run as real child processes, for the
// tests that drive them from outside: a temporary folder that removes
// itself, whole files read and written, and two ways to run a program.
// ChildProcess has its own current directory and environment, a pipe for
// its standard input (the local keyboard) and one for its standard output
// (the local screen), with waits that end when an expected text arrives or
// a deadline passes. Launch and Run start a program with no input and
// collect its output and exit code at its end, for runs side by side.
#pragma once

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_folder.h"

extern char** environ;

namespace test {

inline std::string BinPath(const std::string& program) { return std::string(TELVER_BIN_DIR) + "/" + program; }

// One read from `fd` into `into`, waiting for something to read until the
// deadline; what is there already is read even at the deadline. False at
// the deadline, at the end and on an error.
inline bool ReadSomeBefore(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0) <= 0) return false;
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  into.append(buf, static_cast<size_t>(n));
  return true;
}

inline void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A temporary folder in TMPDIR (or /tmp), removed with everything in it at
// the end, so a run can be pointed at another file system. path() and the
// / operator are the same as Path() and File().
class TempDir {
 public:
  TempDir() : path_(MakeTempFolder("telver-test")) {}
  ~TempDir() {
    if (!path_.empty()) RemoveTree(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return File(name); }
  std::string Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(File(name), std::ios::binary | std::ios::trunc) << bytes;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }

 private:
  std::string path_;
};

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    CloseFd(in_);
    CloseFd(out_);
  }

  // `env` entries NAME=VALUE are added to the test's environment, from
  // which HOSTCOMM and RADEV are removed first so that nothing leaks in.
  bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
             const std::vector<std::string>& env = {}) {
    int inPipe[2];
    int outPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0) return false;
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
      ClosePair(inPipe);
      return false;
    }
    std::vector<std::string> strings;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v(*e);
      if (v.starts_with("HOSTCOMM=") || v.starts_with("RADEV=")) continue;
      strings.emplace_back(v);
    }
    for (const std::string& e : env) strings.push_back(e);
    std::vector<char*> envp;
    for (std::string& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) {
      pid_ = 0;
      ClosePair(inPipe);
      ClosePair(outPipe);
      return false;
    }
    if (pid_ == 0) {
      ::dup2(inPipe[0], 0);
      ::dup2(outPipe[1], 1);
      ::dup2(outPipe[1], 2);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    return true;
  }

  // Reads the output until it holds `text` (from `from` on).
  bool WaitForOutput(std::string_view text, int timeoutMs = 30000, size_t from = 0) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (output_.find(text, from) == std::string::npos) {
      if (!ReadSome(deadline)) return output_.find(text, from) != std::string::npos;
    }
    return true;
  }

  const std::string& Output() const { return output_; }

  void Type(std::string_view keys) {
    if (in_ < 0) return;
    [[maybe_unused]] ssize_t r = ::write(in_, keys.data(), keys.size());
  }
  void CloseInput() { CloseFd(in_); }
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }

  // Waits for the end and returns the exit code; -1 when the deadline
  // passed (the child is killed then) or it died of a signal, which
  // EndSignal() then names.
  int Wait(int timeoutMs = 30000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ReadSome(deadline)) {
    }
    while (pid_ > 0) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = 0;
        endSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (Clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        endSignal_ = SIGKILL;
        return -1;
      }
      // The output is closed but the process has not been reaped yet.
      ::poll(nullptr, 0, 10);
    }
    return -1;
  }
  // The signal that ended the process at Wait; 0 when it exited.
  int EndSignal() const { return endSignal_; }

 private:
  using Clock = std::chrono::steady_clock;

  static void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  static void ClosePair(int (&fds)[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
  }

  // One read of the output; false at its end or at the deadline.
  bool ReadSome(Clock::time_point deadline) {
    if (out_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) {
      CloseFd(out_);
      return false;
    }
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = 0;
  int in_ = -1;
  int out_ = -1;
  int endSignal_ = 0;
  std::string output_;
};

// Runs a program to its end and returns its exit code.
inline int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* output = nullptr) {
  ChildProcess child;
  if (!child.Start(program, args, "")) return -1;
  child.CloseInput();
  int code = child.Wait();
  if (output != nullptr) *output = child.Output();
  return code;
}

struct Result {
  int code = -1;       // exit code, or -1 when the process did not exit normally
  std::string output;  // standard output and standard error together
};

struct Launch {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string cwd;
  std::vector<std::string> env;  // NAME=VALUE added to the environment
  // Above 0: run as this user and group, without supplementary groups (a
  // root test's way to meet file modes, which root itself ignores).
  int uid = -1;
};

// Starts the program with its output into a pipe and its input from
// /dev/null; returns the child's pid and the read end, or -1.
inline pid_t Start(const Launch& l, int& readFd) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    if (!l.cwd.empty() && ::chdir(l.cwd.c_str()) != 0) ::_exit(126);
    for (const auto& e : l.env) ::putenv(const_cast<char*>(e.c_str()));
    if (l.uid > 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(l.uid)) != 0 ||
                      ::setuid(static_cast<uid_t>(l.uid)) != 0))
      ::_exit(126);
    std::vector<char*> args;
    for (const auto& a : l.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  readFd = fds[0];
  return pid;
}

// Reads the output to its end and reaps the child.
inline Result Finish(pid_t pid, int readFd) {
  Result r;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(readFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.output.append(buf, static_cast<size_t>(n));
  }
  ::close(readFd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  return r;
}

inline Result Run(const Launch& l) {
  int fd = -1;
  pid_t pid = Start(l, fd);
  if (pid < 0) return Result{};
  return Finish(pid, fd);
}

// make-sample-bbs into dir, extra options after the directory.
inline Result MakeSample(const std::string& dir, std::vector<std::string> options = {}) {
  Launch l;
  l.argv = {BinPath("make-sample-bbs"), dir};
  l.argv.insert(l.argv.end(), options.begin(), options.end());
  return Run(l);
}

// The same, true when it succeeded.
inline bool MakeSampleBbs(const std::string& dir, std::vector<std::string> options = {}) {
  return MakeSample(dir, std::move(options)).code == 0;
}

// Debian's libfaketime, which sets or speeds up the clocks a process sees;
// empty when it is not installed.
inline std::string FakeTimeLibrary() {
  glob_t g{};
  std::string found;
  if (::glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
  ::globfree(&g);
  if (found.empty() && ::access("/usr/lib/faketime/libfaketime.so.1", R_OK) == 0)
    found = "/usr/lib/faketime/libfaketime.so.1";
  return found;
}

// The environment that starts a process's clock at the given local time.
inline std::vector<std::string> FakeTimeEnv(const std::string& library, const std::string& when) {
  return {"LD_PRELOAD=" + library, "FAKETIME=@" + when, "FAKETIME_DONT_FAKE_MONOTONIC=1", "TZ=UTC"};
}

}  // namespace test
