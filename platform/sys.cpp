// The system-call table, its wrappers and the fault injector. The wrappers
// are the only place the project calls the operating system directly.
#include "platform/sys.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace platform::sys {
namespace {

int DefaultOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int DefaultFcntlLock(int fd, int cmd, struct flock* fl) { return ::fcntl(fd, cmd, fl); }
int DefaultFcntlFlags(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
int DefaultLocalNow(struct tm* out, long* nsec) {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  if (::localtime_r(&ts.tv_sec, out) == nullptr) return -1;
  *nsec = ts.tv_nsec;
  return 0;
}
const char* DefaultGetenv(const char* name) { return std::getenv(name); }
int DefaultPoll(struct pollfd* fds, unsigned long nfds, int timeoutMs) {
  return ::poll(fds, static_cast<nfds_t>(nfds), timeoutMs);
}
int DefaultMonotonicNow(struct timespec* out) { return ::clock_gettime(CLOCK_MONOTONIC, out); }
int DefaultIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

constexpr Table kDefaults = {
    DefaultOpen, ::close, ::read, ::write, ::lseek, ::fstat, ::stat, DefaultFcntlLock,
    DefaultFcntlFlags, ::ftruncate, DefaultLocalNow, ::nanosleep, DefaultGetenv, ::send, DefaultPoll,
    DefaultMonotonicNow, DefaultIoctl, ::fsync,
};

Table current = kDefaults;

constexpr size_t kKinds = static_cast<size_t>(Call::Count);
std::array<int, kKinds> counts{};

struct Armed {
  bool active = false;
  bool fired = false;
  Fault fault{};
};
Armed armed;

// Counts the call and tells whether the armed fault hits it.
bool Hit(Call call) {
  int n = ++counts[static_cast<size_t>(call)];
  if (!armed.active || armed.fault.call != call) return false;
  bool hit = armed.fault.persistent ? n >= armed.fault.nth : n == armed.fault.nth;
  if (hit) armed.fired = true;
  return hit;
}

}  // namespace

Table& Current() { return current; }
const Table& Defaults() { return kDefaults; }

ScopedTable::ScopedTable(const Table& replacement) : saved_(current) { current = replacement; }
ScopedTable::~ScopedTable() { current = saved_; }

ScopedFault::ScopedFault(const Fault& fault) {
  counts.fill(0);
  armed = {true, false, fault};
}
ScopedFault::~ScopedFault() { armed = {}; }
bool ScopedFault::Fired() const { return armed.fired; }

int Calls(Call call) { return counts[static_cast<size_t>(call)]; }

#define PLATFORM_FAIL_IF_HIT(kind)  \
  if (Hit(kind)) {                  \
    errno = armed.fault.err;        \
    return -1;                      \
  }

int Open(const char* path, int flags, mode_t mode) {
  PLATFORM_FAIL_IF_HIT(Call::Open);
  int fd;
  do fd = current.open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// close() is never retried after EINTR: on Linux the descriptor is gone
// either way, and a retry could close one that another open just got.
int Close(int fd) {
  PLATFORM_FAIL_IF_HIT(Call::Close);
  return current.close(fd);
}

ssize_t Read(int fd, void* buf, size_t n) {
  PLATFORM_FAIL_IF_HIT(Call::Read);
  ssize_t r;
  do r = current.read(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

ssize_t Write(int fd, const void* buf, size_t n) {
  if (Hit(Call::Write)) {
    if (armed.fault.shortBytes < 0) {
      errno = armed.fault.err;
      return -1;
    }
    n = static_cast<size_t>(armed.fault.shortBytes) < n ? static_cast<size_t>(armed.fault.shortBytes) : n;
  }
  ssize_t r;
  do r = current.write(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

off_t Lseek(int fd, off_t off, int whence) {
  PLATFORM_FAIL_IF_HIT(Call::Seek);
  return current.lseek(fd, off, whence);
}

int Fstat(int fd, struct stat* st) {
  PLATFORM_FAIL_IF_HIT(Call::Stat);
  return current.fstat(fd, st);
}

int Stat(const char* path, struct stat* st) {
  PLATFORM_FAIL_IF_HIT(Call::Stat);
  return current.stat(path, st);
}

int FcntlLock(int fd, int cmd, struct flock* fl) {
  PLATFORM_FAIL_IF_HIT(Call::Lock);
  int r;
  do r = current.fcntl_lock(fd, cmd, fl);
  while (r < 0 && errno == EINTR);
  return r;
}

int FcntlFlags(int fd, int cmd, int arg) {
  PLATFORM_FAIL_IF_HIT(Call::Flags);
  return current.fcntl_flags(fd, cmd, arg);
}

int Ftruncate(int fd, off_t len) {
  PLATFORM_FAIL_IF_HIT(Call::Truncate);
  int r;
  do r = current.ftruncate(fd, len);
  while (r < 0 && errno == EINTR);
  return r;
}

int Fsync(int fd) {
  PLATFORM_FAIL_IF_HIT(Call::Sync);
  int r;
  do r = current.fsync(fd);
  while (r < 0 && errno == EINTR);
  return r;
}

#undef PLATFORM_FAIL_IF_HIT

int LocalNow(struct tm* out, long* nsec) { return current.local_now(out, nsec); }

int Nanosleep(const struct timespec* req, struct timespec* rem) { return current.nanosleep(req, rem); }

const char* Getenv(const char* name) { return current.getenv(name); }

ssize_t Send(int fd, const void* buf, size_t n, int flags) {
  if (Hit(Call::Send)) {
    if (armed.fault.shortBytes < 0) {
      errno = armed.fault.err;
      return -1;
    }
    n = static_cast<size_t>(armed.fault.shortBytes) < n ? static_cast<size_t>(armed.fault.shortBytes) : n;
  }
  ssize_t r;
  do r = current.send(fd, buf, n, flags);
  while (r < 0 && errno == EINTR);
  return r;
}

// EINTR is handed back: a wait cut short by a signal is the caller's to redo
// with the time that is left.
int Poll(struct pollfd* fds, unsigned long nfds, int timeoutMs) { return current.poll(fds, nfds, timeoutMs); }

int MonotonicNow(struct timespec* out) { return current.monotonic_now(out); }

int Ioctl(int fd, unsigned long request, void* arg) {
  int r;
  do r = current.ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace platform::sys
