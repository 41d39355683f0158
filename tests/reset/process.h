// Helpers for the tests that run the programs and tools as real processes
// in a temporary folder: a folder that removes itself, running a program
// with its output captured, reading and writing whole files.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testproc {

inline void RemoveTree(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d != nullptr) {
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string child = path + "/" + name;
      struct stat st;
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        RemoveTree(child);
      } else {
        unlink(child.c_str());
      }
    }
    closedir(d);
  }
  rmdir(path.c_str());
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/telreset.XXXXXX";
    char* p = mkdtemp(tmpl);
    path_ = p ? p : "";
  }
  ~TempDir() {
    if (!path_.empty()) RemoveTree(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct Result {
  int code = -1;  // exit code, or -1 when the process did not exit normally
  std::string output;  // standard output and standard error together
};

struct Launch {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string cwd;
  std::vector<std::string> env;  // NAME=VALUE added to the environment
};

// Starts the program with its output into a pipe; returns the child's pid
// and the read end, or -1.
inline pid_t Start(const Launch& l, int& readFd) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (!l.cwd.empty() && chdir(l.cwd.c_str()) != 0) _exit(126);
    for (const auto& e : l.env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : l.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  readFd = fds[0];
  return pid;
}

inline Result Finish(pid_t pid, int readFd) {
  Result r;
  char buf[4096];
  for (;;) {
    ssize_t n = read(readFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.output.append(buf, static_cast<size_t>(n));
  }
  close(readFd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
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

inline std::string Bin(const std::string& name) { return std::string(TELVER_BIN_DIR) + "/" + name; }

// Writes a sample BBS into dir with the tool; extra options after the
// directory. Returns the tool's result.
inline Result MakeSample(const std::string& dir, std::vector<std::string> options = {}) {
  Launch l;
  l.argv = {Bin("make-sample-bbs"), dir};
  l.argv.insert(l.argv.end(), options.begin(), options.end());
  return Run(l);
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// Debian's libfaketime, which sets the clock a process sees; empty when it
// is not installed.
inline std::string FakeTimeLibrary() {
  glob_t g{};
  std::string found;
  if (glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
  globfree(&g);
  if (found.empty() && access("/usr/lib/faketime/libfaketime.so.1", R_OK) == 0)
    found = "/usr/lib/faketime/libfaketime.so.1";
  return found;
}

// The environment that starts a process's clock at the given local time.
inline std::vector<std::string> FakeTimeEnv(const std::string& library, const std::string& when) {
  return {"LD_PRELOAD=" + library, "FAKETIME=@" + when, "FAKETIME_DONT_FAKE_MONOTONIC=1", "TZ=UTC"};
}

}  // namespace testproc
