// The seam to the operating system. Every system call of the project goes
// through the table below; tests swap entries with ScopedTable, or make the
// N-th call of a kind fail with ScopedFault, and the code under test cannot
// tell the difference from a real failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>

struct flock;
struct pollfd;

namespace platform::sys {

struct Table {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*write)(int fd, const void* buf, size_t n);
  off_t (*lseek)(int fd, off_t off, int whence);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*fcntl_lock)(int fd, int cmd, struct flock* fl);
  // F_GETFL and F_SETFL: the file status flags of an open descriptor.
  int (*fcntl_flags)(int fd, int cmd, int arg);
  int (*ftruncate)(int fd, off_t len);
  // Local wall-clock time: broken-down time and nanoseconds of the second.
  int (*local_now)(struct tm* out, long* nsec);
  int (*nanosleep)(const struct timespec* req, struct timespec* rem);
  const char* (*getenv)(const char* name);
  // The caller's socket and the waits for a descriptor to take output.
  ssize_t (*send)(int fd, const void* buf, size_t n, int flags);
  int (*poll)(struct pollfd* fds, unsigned long nfds, int timeoutMs);
  // The monotonic clock: waits bounded in real time, whatever the sysop
  // does to the wall clock.
  int (*monotonic_now)(struct timespec* out);
  // Requests on a serial device: its modem lines and its output queue.
  int (*ioctl)(int fd, unsigned long request, void* arg);
  // What was written to a file (or a folder's entries) reaches the disk.
  int (*fsync)(int fd);
};

Table& Current();
const Table& Defaults();

// Replaces the whole table for its lifetime and puts the previous one back.
class ScopedTable {
 public:
  explicit ScopedTable(const Table& replacement);
  ~ScopedTable();
  ScopedTable(const ScopedTable&) = delete;
  ScopedTable& operator=(const ScopedTable&) = delete;

 private:
  Table saved_;
};

enum class Call : uint8_t { Open, Close, Read, Write, Seek, Stat, Lock, Truncate, Flags, Send, Sync, Count };

// The nth call (from 1, counted from the moment the fault is armed) of kind
// `call` fails with errno `err`; with `persistent` every later call fails
// too. For writes, shortBytes >= 0 makes the call store only that many bytes
// and report them, instead of failing.
struct Fault {
  Call call;
  int nth;
  int err;
  bool persistent = false;
  int shortBytes = -1;
};

class ScopedFault {
 public:
  explicit ScopedFault(const Fault& fault);
  ~ScopedFault();
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
  bool Fired() const;
};

// Calls of a kind made since the last fault was armed (or since start).
int Calls(Call call);

// The wrappers the platform code uses: count, apply an armed fault, then go
// through the current table. EINTR is retried here, never counted twice.
int Open(const char* path, int flags, mode_t mode);
int Close(int fd);
ssize_t Read(int fd, void* buf, size_t n);
ssize_t Write(int fd, const void* buf, size_t n);
off_t Lseek(int fd, off_t off, int whence);
int Fstat(int fd, struct stat* st);
int Stat(const char* path, struct stat* st);
int FcntlLock(int fd, int cmd, struct flock* fl);
int FcntlFlags(int fd, int cmd, int arg);
int Ftruncate(int fd, off_t len);
int LocalNow(struct tm* out, long* nsec);
int Nanosleep(const struct timespec* req, struct timespec* rem);
const char* Getenv(const char* name);
// A short send stores only shortBytes, as a write does.
ssize_t Send(int fd, const void* buf, size_t n, int flags);
int Poll(struct pollfd* fds, unsigned long nfds, int timeoutMs);
int MonotonicNow(struct timespec* out);
int Ioctl(int fd, unsigned long request, void* arg);
int Fsync(int fd);

}  // namespace platform::sys
