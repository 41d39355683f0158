// The system-call table, its wrappers and the fault injector. The wrappers
// are the only place the project calls the operating system directly.
#include "platform/sys.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <type_traits>
#include <utility>

namespace platform::sys {
namespace {

// The table's entries take socket lengths as unsigned and pointers to them, so that sys.h needs no
// socket header. The pointers are handed on unconverted, which works only while both types are the
// same.
static_assert(std::is_same_v<socklen_t, unsigned>, "the table passes socket lengths as unsigned");

// open, fcntl and ioctl are variadic in the C library, so their addresses do not fit the table's
// fixed signatures; small functions such as this one stand between.
int DefaultOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int DefaultFcntlLock(int fd, int cmd, struct flock* fl) { return ::fcntl(fd, cmd, fl); }
// Apart from the lock entry because fcntl's third argument has another type here: an int instead
// of a pointer.
int DefaultFcntlFlags(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
// Takes the broken-down time and the nanoseconds from one reading of the clock. Two readings could
// fall on either side of a second's end and pair the old second with the new fraction.
int DefaultLocalNow(struct tm* out, long* nsec) {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  if (::localtime_r(&ts.tv_sec, out) == nullptr) return -1;
  *nsec = ts.tv_nsec;
  return 0;
}
// The C library returns a plain char pointer, and a function pointer with that return type does
// not convert to the table's const one.
const char* DefaultGetenv(const char* name) { return std::getenv(name); }
int DefaultPoll(struct pollfd* fds, unsigned long nfds, int timeoutMs) {
  return ::poll(fds, static_cast<nfds_t>(nfds), timeoutMs);
}
// A read of the coarse clock costs a fraction of the fine one's (a few
// nanoseconds against some thirty), and the lines read it per character.
int DefaultMonotonicNow(struct timespec* out) { return ::clock_gettime(CLOCK_MONOTONIC_COARSE, out); }
int DefaultIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int DefaultAccept4(int fd, struct sockaddr* addr, unsigned* len, int flags) { return ::accept4(fd, addr, len, flags); }
int DefaultSetSockOpt(int fd, int level, int name, const void* value, unsigned len) {
  return ::setsockopt(fd, level, name, value, len);
}
int DefaultBind(int fd, const struct sockaddr* addr, unsigned len) { return ::bind(fd, addr, len); }
int DefaultGetSockName(int fd, struct sockaddr* addr, unsigned* len) { return ::getsockname(fd, addr, len); }
int DefaultConnect(int fd, const struct sockaddr* addr, unsigned len) { return ::connect(fd, addr, len); }
int DefaultGetSockOpt(int fd, int level, int name, void* value, unsigned* len) {
  return ::getsockopt(fd, level, name, value, len);
}
int DefaultSigaction(int sig, const struct sigaction* action, struct sigaction* old) {
  return ::sigaction(sig, action, old);
}

// The entries stand in the order of Table's members, as designated initializers require. An entry
// left out would compile and be null, so a new member of Table needs its line here too.
constexpr Table kDefaults = {
    .open = DefaultOpen,
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .lseek = ::lseek,
    .fstat = ::fstat,
    .stat = ::stat,
    .faccessat = ::faccessat,
    .fcntl_lock = DefaultFcntlLock,
    .fcntl_flags = DefaultFcntlFlags,
    .ftruncate = ::ftruncate,
    .local_now = DefaultLocalNow,
    .nanosleep = ::nanosleep,
    .getenv = DefaultGetenv,
    .send = ::send,
    .poll = DefaultPoll,
    .monotonic_now = DefaultMonotonicNow,
    .ioctl = DefaultIoctl,
    .fsync = ::fsync,
    .tcgetattr = ::tcgetattr,
    .tcsetattr = ::tcsetattr,
    .flock = ::flock,
    .recv = ::recv,
    .accept4 = DefaultAccept4,
    .socket = ::socket,
    .setsockopt = DefaultSetSockOpt,
    .bind = DefaultBind,
    .listen = ::listen,
    .getsockname = DefaultGetSockName,
    .getaddrinfo = ::getaddrinfo,
    .freeaddrinfo = ::freeaddrinfo,
    .connect = DefaultConnect,
    .getsockopt = DefaultGetSockOpt,
    .mkdir = ::mkdir,
    .chdir = ::chdir,
    .getcwd = ::getcwd,
    .realpath = ::realpath,
    .sigaction = DefaultSigaction,
    .raise = ::raise,
    .sigprocmask = ::sigprocmask,
};

// A copy of the defaults that tests may change. The wrappers look their entry up here at each
// call, so a replaced table takes effect at once.
Table current = kDefaults;

// Count is the last enumerator, so its value is the number of kinds before it. A new kind goes
// ahead of Count, or it would index past the end of the array.
constexpr size_t kKinds = static_cast<size_t>(Call::Count);
std::array<int, kKinds> counts{};

// The one fault that can be armed at a time. `fired` stays set once the fault has hit, even when
// later calls pass.
struct Armed {
  bool active = false;
  bool fired = false;
  Fault fault{};
};
Armed armed;

// Counts the call and tells whether the armed fault hits it.
bool Hit(Call call) {
  // Counted before the test for a fault, so Calls works with none armed, and the first call is
  // number 1. With nth 3, a plain fault hits call 3 and lets call 4 through; a persistent one hits
  // 3, 4 and those after.
  int n = ++counts[static_cast<size_t>(call)];
  if (!armed.active || armed.fault.call != call) return false;
  bool hit = armed.fault.persistent ? n >= armed.fault.nth : n == armed.fault.nth;
  if (hit) armed.fired = true;
  return hit;
}

// Whether the armed fault hits this call; when it does, errno is its error.
bool Injected(Call kind) {
  // errno is written only on a hit, so a call that goes through leaves it to the system.
  if (!Hit(kind)) return false;
  errno = armed.fault.err;
  return true;
}

// Makes the call again while it fails with EINTR; `failed` is what it
// answers when it fails.
template <typename Call_, typename R = decltype(std::declval<Call_>()())>
R Retried(Call_ call, R failed = static_cast<R>(-1)) {
  // errno is looked at only after a failed result, because a successful call may leave an old
  // EINTR in it. The loop lies inside the count, so a call interrupted twice and then done is
  // still one call.
  R r;
  do r = call();
  while (r == failed && errno == EINTR);
  return r;
}

// The path of every call but close, poll, nanosleep, getenv and
// freeaddrinfo: counted, failed when the fault hits it, and made again
// after EINTR.
template <typename Call_>
auto Made(Call kind, Call_ call) -> decltype(call()) {
  // An injected failure never reaches the table and is not retried, so a fault armed with EINTR is
  // seen by the caller. The cast gives -1 the call's own type, such as ssize_t or off_t.
  if (Injected(kind)) return static_cast<decltype(call())>(-1);
  return Retried(call);
}

// The same for a call that answers null when it fails.
template <typename Call_>
char* MadeOrNull(Call kind, Call_ call) {
  if (Injected(kind)) return nullptr;
  return Retried(call, static_cast<char*>(nullptr));
}

// A write or a send that the fault cuts short stores only its first bytes.
size_t Allowed(Call kind, size_t n, bool& failed) {
  // Failure has its own flag because 0 is also a valid length to allow. With shortBytes 3, a write
  // of 10 bytes is cut to 3 and one of 2 stays at 2; with shortBytes 0 the call is still made, for
  // no bytes. A negative shortBytes means a plain failure with the fault's errno.
  failed = false;
  if (!Hit(kind)) return n;
  if (armed.fault.shortBytes < 0) {
    failed = true;
    errno = armed.fault.err;
    return 0;
  }
  return static_cast<size_t>(armed.fault.shortBytes) < n ? static_cast<size_t>(armed.fault.shortBytes) : n;
}

}  // namespace

// The live table itself, not a copy: an entry assigned through this reference stays changed until
// something puts it back.
Table& Current() { return current; }
const Table& Defaults() { return kDefaults; }

// The old table is saved before it is overwritten. Nested replacements must end in reverse order,
// as scopes do, or an earlier table would come back too soon.
ScopedTable::ScopedTable(const Table& replacement) : saved_(current) { current = replacement; }
ScopedTable::~ScopedTable() { current = saved_; }

// The counts of every kind restart here, so `nth` does not depend on what ran before. Arming a
// second fault replaces the first.
ScopedFault::ScopedFault(const Fault& fault) {
  counts.fill(0);
  armed = {true, false, fault};
}
// Disarming clears `fired` as well, so Fired has to be asked while the object lives. The counts
// stay, and Calls can still be read afterwards.
ScopedFault::~ScopedFault() { armed = {}; }
bool ScopedFault::Fired() const { return armed.fired; }

int Calls(Call call) { return counts[static_cast<size_t>(call)]; }

int Open(const char* path, int flags, mode_t mode) {
  // O_CLOEXEC is added whatever the caller passes, so that a descriptor opened here does not leak
  // into a program started by exec.
  return Made(Call::Open, [&] { return current.open(path, flags | O_CLOEXEC, mode); });
}

// close() is never retried after EINTR: on Linux the descriptor is gone
// either way, and a retry could close one that another open just got.
int Close(int fd) {
  // An injected failure returns before the table is reached, so the descriptor is still open
  // afterwards.
  if (Injected(Call::Close)) return -1;
  return current.close(fd);
}

ssize_t Read(int fd, void* buf, size_t n) {
  return Made(Call::Read, [&] { return current.read(fd, buf, n); });
}

ssize_t Write(int fd, const void* buf, size_t n) {
  bool failed = false;
  n = Allowed(Call::Write, n, failed);
  if (failed) return -1;
  // After a cut, the shortened write is really made: the first bytes arrive and their count comes
  // back, so the caller has to go on with the rest as after a true short write.
  return Retried([&] { return current.write(fd, buf, n); });
}

off_t Lseek(int fd, off_t off, int whence) {
  return Made(Call::Seek, [&] { return current.lseek(fd, off, whence); });
}

int Fstat(int fd, struct stat* st) {
  return Made(Call::Stat, [&] { return current.fstat(fd, st); });
}

int Stat(const char* path, struct stat* st) {
  return Made(Call::Stat, [&] { return current.stat(path, st); });
}

int Access(const char* path, int mode) {
  return Made(Call::Stat, [&] { return current.faccessat(AT_FDCWD, path, mode, AT_EACCESS); });
}

int FcntlLock(int fd, int cmd, struct flock* fl) {
  // A request that waits for the lock, such as F_SETLKW, goes back to waiting when a signal breaks
  // it off.
  return Made(Call::Lock, [&] { return current.fcntl_lock(fd, cmd, fl); });
}

int FcntlFlags(int fd, int cmd, int arg) {
  return Made(Call::Flags, [&] { return current.fcntl_flags(fd, cmd, arg); });
}

int Ftruncate(int fd, off_t len) {
  return Made(Call::Truncate, [&] { return current.ftruncate(fd, len); });
}

int Fsync(int fd) {
  return Made(Call::Sync, [&] { return current.fsync(fd); });
}

int LocalNow(struct tm* out, long* nsec) {
  // Shares the Clock count with MonotonicNow, so readings of either clock move a fault's `nth` on.
  return Made(Call::Clock, [&] { return current.local_now(out, nsec); });
}

int Nanosleep(const struct timespec* req, struct timespec* rem) {
  // An injected failure returns at once without sleeping and leaves `rem` unwritten.
  if (Injected(Call::Sleep)) return -1;
  return current.nanosleep(req, rem);
}

const char* Getenv(const char* name) {
  if (Injected(Call::Env)) return nullptr;
  return current.getenv(name);
}

ssize_t Send(int fd, const void* buf, size_t n, int flags) {
  bool failed = false;
  n = Allowed(Call::Send, n, failed);
  if (failed) return -1;
  // The flags pass through unchanged, and EAGAIN comes back to the caller, since only EINTR is
  // retried.
  return Retried([&] { return current.send(fd, buf, n, flags); });
}

int Poll(struct pollfd* fds, unsigned long nfds, int timeoutMs) {
  if (Injected(Call::Poll)) return -1;
  return current.poll(fds, nfds, timeoutMs);
}

int MonotonicNow(struct timespec* out) {
  return Made(Call::Clock, [&] { return current.monotonic_now(out); });
}

int Ioctl(int fd, unsigned long request, void* arg) {
  return Made(Call::Ioctl, [&] { return current.ioctl(fd, request, arg); });
}

int TcGetAttr(int fd, struct termios* modes) {
  return Made(Call::Terminal, [&] { return current.tcgetattr(fd, modes); });
}

int TcSetAttr(int fd, int when, const struct termios* modes) {
  return Made(Call::Terminal, [&] { return current.tcsetattr(fd, when, modes); });
}

int Flock(int fd, int operation) {
  return Made(Call::DeviceLock, [&] { return current.flock(fd, operation); });
}

ssize_t Recv(int fd, void* buf, size_t n, int flags) {
  return Made(Call::Recv, [&] { return current.recv(fd, buf, n, flags); });
}

int Accept4(int fd, struct sockaddr* addr, unsigned* len, int flags) {
  return Made(Call::Accept, [&] { return current.accept4(fd, addr, len, flags); });
}

int Socket(int domain, int type, int protocol) {
  return Made(Call::Socket, [&] { return current.socket(domain, type, protocol); });
}

int SetSockOpt(int fd, int level, int name, const void* value, unsigned len) {
  return Made(Call::Socket, [&] { return current.setsockopt(fd, level, name, value, len); });
}

int Bind(int fd, const struct sockaddr* addr, unsigned len) {
  return Made(Call::Socket, [&] { return current.bind(fd, addr, len); });
}

int Listen(int fd, int backlog) {
  return Made(Call::Socket, [&] { return current.listen(fd, backlog); });
}

int GetSockName(int fd, struct sockaddr* addr, unsigned* len) {
  return Made(Call::Socket, [&] { return current.getsockname(fd, addr, len); });
}

int GetAddrInfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  // getaddrinfo returns its own error codes rather than -1. EAI_SYSTEM is the one that points to
  // errno, where Injected has just put the fault's error.
  if (Injected(Call::Socket)) return EAI_SYSTEM;
  // Another code, such as EAI_NONAME, differs from EAI_SYSTEM and ends the loop at once, whatever
  // errno holds.
  return Retried([&] { return current.getaddrinfo(node, service, hints, res); }, EAI_SYSTEM);
}

void FreeAddrInfo(struct addrinfo* res) {
  (void)Hit(Call::Socket);
  // Reached on a hit too, so the list is freed. Hit is used above instead of Injected because it
  // leaves errno alone.
  current.freeaddrinfo(res);
}

// A connect cut short by a signal goes on in the background: it is not
// made again (that would answer EALREADY), and the caller waits for it.
int Connect(int fd, const struct sockaddr* addr, unsigned len) {
  if (Injected(Call::Connect)) return -1;
  return current.connect(fd, addr, len);
}

int GetSockOpt(int fd, int level, int name, void* value, unsigned* len) {
  // Counted as Connect, so a fault can strike the outcome instead of the start: when one connect
  // is under way and its result is then asked for, nth 1 hits the connect and nth 2 this request.
  return Made(Call::Connect, [&] { return current.getsockopt(fd, level, name, value, len); });
}

int Mkdir(const char* path, mode_t mode) {
  return Made(Call::Folder, [&] { return current.mkdir(path, mode); });
}

int Chdir(const char* path) {
  return Made(Call::Folder, [&] { return current.chdir(path); });
}

char* Getcwd(char* buf, size_t size) {
  // Null is the failure value here, so the retry compares with null instead of -1.
  return MadeOrNull(Call::Folder, [&] { return current.getcwd(buf, size); });
}

char* Realpath(const char* path, char* resolved) {
  return MadeOrNull(Call::Folder, [&] { return current.realpath(path, resolved); });
}

int Sigaction(int sig, const struct sigaction* action, struct sigaction* old) {
  return Made(Call::Signal, [&] { return current.sigaction(sig, action, old); });
}

int Raise(int sig) {
  return Made(Call::Signal, [&] { return current.raise(sig); });
}

int SigProcMask(int how, const sigset_t* set, sigset_t* old) {
  // Shares the Signal count with Sigaction and Raise, so `nth` has to allow for those calls too.
  return Made(Call::Signal, [&] { return current.sigprocmask(how, set, old); });
}

}  // namespace platform::sys
