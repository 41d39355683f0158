// What the fuzz targets share. The modules run in this process as in the
// in-process tests, on the recording fake of the host service, in a
// temporary folder of their own, with the local console thrown away. An end
// of the program (QuitDoor, an error exit, the fatal I/O exit) runs the
// modules' exit hooks and then throws back to the target, so one input's
// end does not end the fuzzer. The files the code opens are kept inside the
// folder: a path read from a fuzzed image may name any file on the machine.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/sharedfile.h"
#include "bbsdata/userfile.h"
#include "door/run.h"
#include "host/remoteio.h"
#include "host/tickdelay.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/sys.h"
#include "tests/support/fake_hostcomm.h"
#include "tests/support/temp_folder.h"

namespace fuzz {

// Thrown by the last exit hook: the program would have ended here.
struct ProgramEnded {};

// Beyond this many service calls the carrier drops, so a loop that waits for
// the caller ends through QuitDoor instead of spinning for ever.
inline constexpr size_t kCallBudget = 200'000;

class Harness {
 public:
  static Harness& Get() {
    static Harness h;
    return h;
  }

  // Fresh module state for one input: the exit chain ends in the throw, the
  // host service is found again, the configuration image is zero but for a
  // delay method that does not wait, and the door has not dialled.
  void Begin() {
    platform::SetExitHook(&EndHook);
    bbsdata::SharedFileStartup();
    bbsdata::BbsConfigStartup();
    bbsdata::UserFilesStartup();
    bbsdata::BbsConfig[bbsdata::cfg::delayMethod] = 3;
    host::DelayMethod = 3;
    bbsdata::RetryWaitTicks = 0;
    line.calls.clear();
    line.sent.clear();
    line.keys.clear();
    line.carrier = true;
    line.outputEmpty = true;
    dropWhenNoKeys = false;
    onCall = nullptr;
    host::RemoteIoStartup();
    platform::console::SetAttr({3, 0, false});
    // As the door's run sets them before its first screen.
    door::CsiPrefix = "\x1b[";
    door::DialStarted = false;
    door::Validated = false;
  }

  // Runs `body`; false when it ended the program.
  template <class Body>
  bool Run(Body body) {
    try {
      body();
      return true;
    } catch (const ProgramEnded&) {
      return false;
    }
  }

  // After a normal return nothing the code opened may still be open; an end
  // of the program leaves descriptors by design (the process would be gone),
  // and they are closed here.
  void End(bool returned) {
    if (returned && !open_.empty()) {
      std::fprintf(stderr, "a descriptor is still open after a normal return\n");
      std::abort();
    }
    CloseLeftovers();
  }
  void CloseLeftovers() {
    for (int fd : open_) platform::sys::Defaults().close(fd);
    open_.clear();
  }

  void WriteFile(const std::string& name, std::string_view bytes) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
  }
  std::string ReadFile(const std::string& name) {
    std::string out;
    FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
  }
  void RemoveFile(const std::string& name) { std::remove(name.c_str()); }

  const std::string& Dir() const { return dir_; }

  test::FakeHostComm line;
  // The carrier drops when the caller has typed every key given.
  bool dropWhenNoKeys = false;
  // A target's own look at each service call, before the fake answers.
  std::function<void(test::FakeHostComm&, const platform::Registers&)> onCall;

 private:
  Harness() : table_(Confined()) {
    dir_ = test::MakeTempFolder("telver-fuzz");
    if (dir_.empty()) std::abort();
    // A cut path would name another folder to remove.
    if (dir_.size() >= sizeof removeAtExit || chdir(dir_.c_str()) != 0) std::abort();
    std::snprintf(removeAtExit, sizeof removeAtExit, "%s", dir_.c_str());
    std::atexit([] { std::filesystem::remove_all(removeAtExit); });
    platform::console::Startup();
    line.onCall = [](test::FakeHostComm& f, const platform::Registers& r) {
      if (f.calls.size() > kCallBudget) f.carrier = false;
      if (Get().dropWhenNoKeys && r.ax == test::FakeHostComm::kKeyReady && f.keys.empty()) f.carrier = false;
      if (Get().onCall) Get().onCall(f, r);
    };
  }

  [[noreturn]] static void EndHook() { throw ProgramEnded{}; }

  // Inside the folder: a relative path without "..", or an absolute one
  // below the folder.
  static bool Inside(const char* path) {
    std::string_view p(path);
    if (p.find("..") != std::string_view::npos) return false;
    if (p.empty() || p[0] != '/') return true;
    const std::string& d = Get().dir_;
    return p.size() > d.size() && p.substr(0, d.size()) == d && p[d.size()] == '/';
  }
  static int Open(const char* path, int flags, mode_t mode) {
    if (!Inside(path)) {
      errno = ENOENT;
      return -1;
    }
    int fd = platform::sys::Defaults().open(path, flags, mode);
    if (fd >= 0) Get().open_.insert(fd);
    return fd;
  }
  static int Stat(const char* path, struct stat* st) {
    if (!Inside(path)) {
      errno = ENOENT;
      return -1;
    }
    return platform::sys::Defaults().stat(path, st);
  }
  static int Close(int fd) {
    Get().open_.erase(fd);
    return platform::sys::Defaults().close(fd);
  }
  // The local console goes nowhere.
  static ssize_t Write(int fd, const void* buf, size_t n) {
    if (fd == 1 || fd == 2) return static_cast<ssize_t>(n);
    return platform::sys::Defaults().write(fd, buf, n);
  }
  // A fixed day, so an input gives the same dates on every run.
  static int Now(struct tm* out, long* nsec) {
    *out = {};
    out->tm_year = 126;
    out->tm_mon = 11;
    out->tm_mday = 22;
    out->tm_hour = 12;
    out->tm_wday = 2;
    out->tm_yday = 355;
    *nsec = 0;
    return 0;
  }
  static int Sleep(const struct timespec*, struct timespec*) { return 0; }
  static platform::sys::Table Confined() {
    platform::sys::Table t = platform::sys::Defaults();
    t.open = &Open;
    t.stat = &Stat;
    t.close = &Close;
    t.write = &Write;
    t.local_now = &Now;
    t.nanosleep = &Sleep;
    return t;
  }

  platform::sys::ScopedTable table_;
  std::string dir_;
  std::set<int> open_;
  static inline char removeAtExit[4096] = {};
};

// Keeps a value read, so the reads are not optimised away.
inline volatile uint32_t sink = 0;
template <class T>
void Use(T value) {
  sink = sink + static_cast<uint32_t>(value);
}

// The input as bytes and as text.
inline std::string_view Text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz
