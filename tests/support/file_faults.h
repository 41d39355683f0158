// File operations at the system-call seam, recorded and failed by number.
// Only operations on files count: an open or a look-up by path, and every
// call on a descriptor that such an open returned. The local console and
// the keyboard (descriptors 0 to 2) are left out, so that the k-th
// operation is the same one in every run of a program however much it
// shows. A fault fails one operation; a persistent one also fails every
// later operation of the same kind on the same file, as a file that went
// bad would.
//
// Instead of failing, the k-th operation can end the program before it is
// made: a crash (a real SIGKILL: what was written stays, as the kernel
// keeps it), or a power cut on a simulated disk that keeps only what was
// flushed. For the power cut every file the run touches is remembered as
// it was when first touched, and again at each flush of it; a file the run
// created counts as there only once its folder was flushed too. At the cut
// each is put back to that, and the program ends with kPowerCutExit; with
// `at` kAtTheEnd the power goes as the program ends, its work all done.
//
//   FileOps::Install(log);             // one line per operation
//   FileOps::Install(log, {.at = 7, .err = EIO});
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/exit.h"
#include "platform/sys.h"
#include "tests/support/fake_hostcomm.h"
#include "tests/support/whole_run.h"

namespace sweep {

// Stat is a look at an open file's size or kind, PathStat a search by name.
enum class Op : char {
  Open = 'O',
  Close = 'C',
  Read = 'R',
  Write = 'W',
  Seek = 'S',
  Stat = 'T',
  PathStat = 'P',
  Lock = 'L',
  Unlock = 'U',
  Flags = 'F',
  Truncate = 'X',
  Flush = 'Y'
};

// What becomes of the operation numbered `at`.
enum class Cut { None, Crash, PowerCut };
inline constexpr int kPowerCutExit = 86;
// `at` for a power cut once the program has done all it does, as it ends.
inline constexpr int kAtTheEnd = -1;

struct FileFault {
  int at = 0;   // the operation's number, from 1; 0 arms nothing
  int err = 0;  // errno of the failure
  bool persistent = false;
  int shortBytes = -1;  // >= 0: a write stores only this many bytes; kHalf: half of them
  static constexpr int kHalf = -2;
  Cut cut = Cut::None;  // instead of failing, the program ends before the operation
  // Besides: the operation numbered `alsoFailAt` fails with `alsoErr`,
  // once, so that a cut can be made in a run that an error ends.
  int alsoFailAt = 0;
  int alsoErr = 0;
};

// One recorded operation, parsed back from the log.
struct FileOp {
  int number = 0;
  size_t serviceCalls = 0;  // service calls made before it
  Op op = Op::Open;
  std::string file;  // the file's name without its folder
};

class FileOps {
 public:
  // Installs the recording table over the current one; the log gets one
  // line per operation: "number calls op file".
  static void Install(SharedText& log, const FileFault& fault = {}) {
    State& s = Get();
    s.log = &log;
    s.fault = fault;
    s.below = platform::sys::Current();
    platform::sys::Table t = s.below;
    t.open = &Open;
    t.close = &Close;
    t.read = &Read;
    t.write = &Write;
    t.lseek = &Lseek;
    t.fstat = &Fstat;
    t.stat = &Stat;
    t.fcntl_lock = &FcntlLock;
    t.fcntl_flags = &FcntlFlags;
    t.ftruncate = &Ftruncate;
    t.fsync = &Fsync;
    platform::sys::Current() = t;
    if (fault.cut == Cut::PowerCut && fault.at == kAtTheEnd) {
      s.hooksBelow = platform::CurrentExitHook();
      platform::SetExitHook(&PowerCutAtTheEnd);
    }
  }

  static std::vector<FileOp> Parse(const std::string& log) {
    std::vector<FileOp> out;
    size_t from = 0;
    while (from < log.size()) {
      size_t end = log.find('\n', from);
      if (end == std::string::npos) break;
      std::string line = log.substr(from, end - from);
      from = end + 1;
      FileOp op;
      char kind = 0;
      char name[256] = {};
      if (std::sscanf(line.c_str(), "%d %zu %c %255s", &op.number, &op.serviceCalls, &kind, name) != 4) continue;
      op.op = static_cast<Op>(kind);
      op.file = name;
      out.push_back(op);
    }
    return out;
  }

 private:
  // A file as the simulated disk holds it.
  struct Kept {
    bool folder = false;
    bool there = false;  // its folder's entry is on the disk
    std::string bytes;   // its content at its last flush
  };
  struct State {
    SharedText* log = nullptr;
    FileFault fault;
    platform::sys::Table below{};
    std::map<int, std::string> names;  // descriptor -> file name
    std::map<int, std::string> paths;  // descriptor -> full path
    std::map<std::string, Kept> disk;  // full path -> what a power cut leaves
    int count = 0;
    int failErr = 0;  // errno of the failure being made
    platform::ExitHook hooksBelow = nullptr;
    bool fired = false;
    Op firedOp = Op::Open;
    std::string firedFile;
  };
  static State& Get() {
    static State s;
    return s;
  }
  static std::string Base(const char* path) {
    std::string_view p(path);
    size_t slash = p.find_last_of('/');
    std::string name(slash == std::string_view::npos ? p : p.substr(slash + 1));
    return name.empty() || name == "." ? std::string("<dir>") : name;
  }
  static bool Tracked(int fd) { return Get().names.count(fd) != 0; }
  static Op Family(Op op) { return op == Op::Unlock ? Op::Lock : op; }

  static bool KeepsDisk() { return Get().fault.cut == Cut::PowerCut; }
  static std::string FullPath(const char* path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
    return ec ? std::string(path) : p.string();
  }
  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A path the run touches for the first time is on the disk as it is now.
  static void Remember(const std::string& path) {
    std::map<std::string, Kept>& disk = Get().disk;
    if (disk.count(path) != 0) return;
    std::error_code ec;
    Kept k;
    k.folder = std::filesystem::is_directory(path, ec);
    k.there = std::filesystem::exists(path, ec);
    if (k.there && !k.folder) k.bytes = Content(path);
    disk[path] = k;
  }
  static void Flushed(int fd) {
    State& s = Get();
    if (s.paths.count(fd) == 0) return;
    const std::string& path = s.paths[fd];
    Kept& k = s.disk[path];
    if (!k.folder) {
      k.bytes = Content(path);
      return;
    }
    // The folder's entries: every file in it that is there now stays.
    std::error_code ec;
    for (auto& [name, kept] : s.disk) {
      if (!kept.folder && std::filesystem::path(name).parent_path() == path && std::filesystem::exists(name, ec))
        kept.there = true;
    }
  }
  // The power goes: every file the run touched is as the disk kept it.
  [[noreturn]] static void PowerCut() {
    std::error_code ec;
    for (const auto& [path, kept] : Get().disk) {
      if (kept.folder) continue;
      if (!kept.there) {
        std::filesystem::remove(path, ec);
        continue;
      }
      std::ofstream(path, std::ios::binary | std::ios::trunc) << kept.bytes;
    }
    ::_exit(kPowerCutExit);
  }
  // The program's own exit hooks do their work first, as the runner would
  // run them: each puts its predecessor back.
  static void PowerCutAtTheEnd() {
    platform::ExitHook next = Get().hooksBelow;
    for (int i = 0; next != nullptr && i < 16; ++i) {
      platform::SetExitHook(nullptr);
      next();
      next = platform::CurrentExitHook();
    }
    platform::SetExitHook(nullptr);
    platform::console::Flush();
    PowerCut();
  }

  // Counts and logs an operation; true when it is to fail.
  static bool Hit(Op op, const std::string& file) {
    State& s = Get();
    int n = ++s.count;
    size_t calls = test::FakeHostComm::Current() != nullptr ? test::FakeHostComm::Current()->calls.size() : 0;
    char line[320];
    std::snprintf(line, sizeof line, "%d %zu %c %s\n", n, calls, static_cast<char>(op), file.c_str());
    if (s.log != nullptr) s.log->Append(line);
    if (s.fault.at != 0 && n == s.fault.at && s.fault.cut == Cut::Crash) ::raise(SIGKILL);
    if (s.fault.at != 0 && n == s.fault.at && s.fault.cut == Cut::PowerCut) PowerCut();
    if (n == s.fault.alsoFailAt) {
      s.failErr = s.fault.alsoErr;
      return true;
    }
    s.failErr = s.fault.err;
    if (s.fault.at == 0) return false;
    if (n == s.fault.at) {
      s.fired = true;
      s.firedOp = Family(op);
      s.firedFile = file;
      return true;
    }
    return s.fired && s.fault.persistent && Family(op) == s.firedOp && file == s.firedFile;
  }
  static int Fail() {
    errno = Get().failErr;
    return -1;
  }

  static int Open(const char* path, int flags, mode_t mode) {
    std::string name = Base(path);
    std::string full = KeepsDisk() ? FullPath(path) : std::string();
    if (KeepsDisk()) Remember(full);
    if (Hit(Op::Open, name)) return Fail();
    int fd = Get().below.open(path, flags, mode);
    if (fd > 2) Get().names[fd] = name;
    if (fd > 2 && KeepsDisk()) Get().paths[fd] = full;
    return fd;
  }
  static int Close(int fd) {
    if (!Tracked(fd)) return Get().below.close(fd);
    std::string name = Get().names[fd];
    bool fail = Hit(Op::Close, name);
    // The descriptor is gone either way, as after a failed close on Linux.
    Get().names.erase(fd);
    Get().paths.erase(fd);
    int r = Get().below.close(fd);
    return fail ? Fail() : r;
  }
  static ssize_t Read(int fd, void* buf, size_t n) {
    if (Tracked(fd) && Hit(Op::Read, Get().names[fd])) return Fail();
    return Get().below.read(fd, buf, n);
  }
  static ssize_t Write(int fd, const void* buf, size_t n) {
    if (Tracked(fd) && Hit(Op::Write, Get().names[fd])) {
      int keep = Get().fault.shortBytes;
      if (keep == FileFault::kHalf) {
        n /= 2;
      } else if (keep >= 0) {
        n = std::min(n, static_cast<size_t>(keep));
      } else {
        return Fail();
      }
    }
    return Get().below.write(fd, buf, n);
  }
  static off_t Lseek(int fd, off_t off, int whence) {
    if (Tracked(fd) && Hit(Op::Seek, Get().names[fd])) return Fail();
    return Get().below.lseek(fd, off, whence);
  }
  static int Fstat(int fd, struct stat* st) {
    if (Tracked(fd) && Hit(Op::Stat, Get().names[fd])) return Fail();
    return Get().below.fstat(fd, st);
  }
  static int Stat(const char* path, struct stat* st) {
    if (KeepsDisk()) Remember(FullPath(path));
    if (Hit(Op::PathStat, Base(path))) return Fail();
    return Get().below.stat(path, st);
  }
  static int FcntlLock(int fd, int cmd, struct flock* fl) {
    Op op = fl->l_type == F_UNLCK ? Op::Unlock : Op::Lock;
    if (Tracked(fd) && Hit(op, Get().names[fd])) return Fail();
    return Get().below.fcntl_lock(fd, cmd, fl);
  }
  static int FcntlFlags(int fd, int cmd, int arg) {
    if (Tracked(fd) && Hit(Op::Flags, Get().names[fd])) return Fail();
    return Get().below.fcntl_flags(fd, cmd, arg);
  }
  static int Ftruncate(int fd, off_t len) {
    if (Tracked(fd) && Hit(Op::Truncate, Get().names[fd])) return Fail();
    return Get().below.ftruncate(fd, len);
  }
  static int Fsync(int fd) {
    if (Tracked(fd) && Hit(Op::Flush, Get().names[fd])) return Fail();
    int r = Get().below.fsync(fd);
    if (r == 0 && KeepsDisk()) Flushed(fd);
    return r;
  }
};

}  // namespace sweep
