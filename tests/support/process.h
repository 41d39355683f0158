// A program of build/bin run as a real child process for end-to-end tests:
// its own current directory and environment, a pipe for its standard input
// (the local keyboard) and one for its standard output (the local screen),
// with waits that end when an expected text arrives or a deadline passes.
#pragma once

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace test {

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

  // Waits for the end and returns the exit code; -1 when the deadline
  // passed (the child is killed then) or it died of a signal.
  int Wait(int timeoutMs = 30000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ReadSome(deadline)) {
    }
    while (pid_ > 0) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (Clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return -1;
      }
      // The output is closed but the process has not been reaped yet.
      ::poll(nullptr, 0, 10);
    }
    return -1;
  }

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

}  // namespace test
