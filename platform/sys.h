// The seam to the operating system. Every system call of the programs and
// the tools goes through the table below (tests/seam fails on one that does
// not); tests swap entries with ScopedTable, or make the N-th call of a kind
// fail with ScopedFault, and the code under test cannot tell the difference
// from a real failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>

struct addrinfo;
struct flock;
struct pollfd;
struct sigaction;
struct sockaddr;
struct termios;

namespace platform::sys {

struct Table {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*write)(int fd, const void* buf, size_t n);
  off_t (*lseek)(int fd, off_t off, int whence);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  // Whether this process may use a path as asked (faccessat, effective ids).
  int (*faccessat)(int dirfd, const char* path, int mode, int flags);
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
  // The one monotonic clock, the coarse one: waits bounded in real time,
  // whatever the sysop does to the wall clock. It is read for every
  // character sent, and its steps of a few milliseconds are fine enough.
  int (*monotonic_now)(struct timespec* out);
  // Requests on a serial device: its modem lines, its queues, its speed.
  int (*ioctl)(int fd, unsigned long request, void* arg);
  // What was written to a file (or a folder's entries) reaches the disk.
  int (*fsync)(int fd);
  // Terminal modes: the serial device's and the keyboard's.
  int (*tcgetattr)(int fd, struct termios* modes);
  int (*tcsetattr)(int fd, int when, const struct termios* modes);
  // The serial device is held by one process at a time.
  int (*flock)(int fd, int operation);
  // The telnet line's listener and its one caller.
  ssize_t (*recv)(int fd, void* buf, size_t n, int flags);
  int (*accept4)(int fd, struct sockaddr* addr, unsigned* len, int flags);
  int (*socket)(int domain, int type, int protocol);
  int (*setsockopt)(int fd, int level, int name, const void* value, unsigned len);
  int (*bind)(int fd, const struct sockaddr* addr, unsigned len);
  int (*listen)(int fd, int backlog);
  int (*getsockname)(int fd, struct sockaddr* addr, unsigned* len);
  int (*getaddrinfo)(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res);
  void (*freeaddrinfo)(struct addrinfo* res);
  // A serial server's line: the connection out, and how it came about.
  int (*connect)(int fd, const struct sockaddr* addr, unsigned len);
  int (*getsockopt)(int fd, int level, int name, void* value, unsigned* len);
  // Folders, for the sysop tools.
  int (*mkdir)(const char* path, mode_t mode);
  int (*chdir)(const char* path);
  char* (*getcwd)(char* buf, size_t size);
  char* (*realpath)(const char* path, char* resolved);
  // The signals that must put the keyboard back before they end the program,
  // and that wait while a record is written.
  int (*sigaction)(int sig, const struct sigaction* action, struct sigaction* old);
  int (*raise)(int sig);
  int (*sigprocmask)(int how, const sigset_t* set, sigset_t* old);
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

// The kinds of call a fault can be armed for; one kind may stand for a
// family of entries.
enum class Call : uint8_t {
  Open,
  Close,
  Read,
  Write,
  Seek,
  Stat,  // fstat, stat and faccessat
  Lock,
  Truncate,
  Flags,
  Send,
  Sync,
  Poll,
  Ioctl,
  Recv,
  Accept,
  Clock,     // both clocks
  Terminal,  // tcgetattr and tcsetattr
  DeviceLock,
  // A listener's set-up: socket, setsockopt, bind, listen, getsockname,
  // getaddrinfo and freeaddrinfo.
  Socket,
  Folder,   // mkdir, chdir, getcwd, realpath
  Signal,   // sigaction, raise and sigprocmask
  Sleep,    // nanosleep
  Env,      // getenv
  Connect,  // a connection out: connect, and getsockopt for its outcome
  Count
};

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

// The wrappers the rest of the platform uses: count, apply an armed fault,
// then go through the current table. A call that fails with EINTR is made
// again, and counted once, except four: close (on Linux the descriptor is
// gone either way), poll and nanosleep, whose EINTR is handed back for
// the caller to wait again with the time that is left, and connect, which
// goes on in the background after EINTR. A failed call
// returns -1 (null for getcwd and realpath, EAI_SYSTEM for getaddrinfo)
// with errno set; a failed getenv answers null, as for a variable that is
// not set. freeaddrinfo cannot fail: it is counted, and a fault that falls
// on it fires and frees all the same.
int Open(const char* path, int flags, mode_t mode);
int Close(int fd);
ssize_t Read(int fd, void* buf, size_t n);
ssize_t Write(int fd, const void* buf, size_t n);
off_t Lseek(int fd, off_t off, int whence);
int Fstat(int fd, struct stat* st);
int Stat(const char* path, struct stat* st);
// faccessat with the process's effective ids, relative to the current folder.
int Access(const char* path, int mode);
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
int TcGetAttr(int fd, struct termios* modes);
int TcSetAttr(int fd, int when, const struct termios* modes);
int Flock(int fd, int operation);
ssize_t Recv(int fd, void* buf, size_t n, int flags);
int Accept4(int fd, struct sockaddr* addr, unsigned* len, int flags);
int Socket(int domain, int type, int protocol);
int SetSockOpt(int fd, int level, int name, const void* value, unsigned len);
int Bind(int fd, const struct sockaddr* addr, unsigned len);
int Listen(int fd, int backlog);
int GetSockName(int fd, struct sockaddr* addr, unsigned* len);
int GetAddrInfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res);
void FreeAddrInfo(struct addrinfo* res);
int Connect(int fd, const struct sockaddr* addr, unsigned len);
int GetSockOpt(int fd, int level, int name, void* value, unsigned* len);
int Mkdir(const char* path, mode_t mode);
int Chdir(const char* path);
char* Getcwd(char* buf, size_t size);
char* Realpath(const char* path, char* resolved);
int Sigaction(int sig, const struct sigaction* action, struct sigaction* old);
int Raise(int sig);
int SigProcMask(int how, const sigset_t* set, sigset_t* old);

}  // namespace platform::sys
