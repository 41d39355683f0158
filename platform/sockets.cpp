#include "platform/sockets.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/sys.h"
#include "platform/waits.h"

namespace platform::sockets {

namespace {

// The addresses of `host` and `port` for a stream socket; false with
// `reason` when the name does not resolve.
bool Resolve(const std::string& host, uint16_t port, int flags, addrinfo*& found, std::string& reason) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  found = nullptr;
  std::string service = std::to_string(port);
  int rc = sys::GetAddrInfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc == 0) return true;
  reason = "cannot resolve the address: ";
  reason += rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
  return false;
}

// One address tried until `deadline`: 0 with the connection in `fd`, or
// the errno that ended the try.
int ConnectTo(const addrinfo& a, int64_t deadline, int& fd) {
  fd = sys::Socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) return errno;
  int err = 0;
  if (sys::Connect(fd, a.ai_addr, a.ai_addrlen) != 0) err = errno;
  // Under way: wait for it to be made or refused, in what is left of the
  // time; a wait cut short by a signal waits again.
  while (err == EINPROGRESS || err == EINTR) {
    int64_t left = deadline - MonotonicMs();
    if (left <= 0) {
      err = ETIMEDOUT;
      break;
    }
    Readiness ready;
    int r = WaitOn(fd, false, true, static_cast<int>(left), ready);
    if (r < 0 && errno != EINTR) {
      err = errno;
      break;
    }
    if (r <= 0) continue;
    unsigned len = sizeof err;
    if (sys::GetSockOpt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  }
  if (err != 0) {
    sys::Close(fd);
    fd = -1;
  }
  return err;
}

}  // namespace

bool Connect(const std::string& host, uint16_t port, int timeoutMs, int& out, std::string& reason) {
  out = -1;
  addrinfo* found = nullptr;
  if (!Resolve(host, port, 0, found, reason)) return false;
  const int64_t deadline = MonotonicMs() + timeoutMs;
  int err = ENOENT;
  for (addrinfo* a = found; a != nullptr && out < 0; a = a->ai_next) err = ConnectTo(*a, deadline, out);
  sys::FreeAddrInfo(found);
  if (out < 0) {
    reason = std::string("cannot connect: ") + std::strerror(err);
    return false;
  }
  // Without it a key's echo can wait for the acknowledgement of the one
  // before (Nagle's rule); a socket that refuses it still carries the line.
  int one = 1;
  (void)sys::SetSockOpt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

int QueuedOutput(int fd, int& bytes) {
  bytes = 0;
  return sys::Ioctl(fd, SIOCOUTQ, &bytes) == 0 ? 0 : errno;
}

bool Listen(const std::string& address, uint16_t port, int& out, uint16_t& bound, std::string& reason) {
  out = -1;
  addrinfo* found = nullptr;
  if (!Resolve(address, port, AI_PASSIVE, found, reason)) return false;
  int fd = -1;
  int lastErr = 0;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    fd = sys::Socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    // Only a help for a port just given up: without it the bind says why.
    int one = 1;
    (void)sys::SetSockOpt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (sys::Bind(fd, a->ai_addr, a->ai_addrlen) == 0 && sys::Listen(fd, 1) == 0) break;
    lastErr = errno;
    sys::Close(fd);
    fd = -1;
  }
  sys::FreeAddrInfo(found);
  if (fd < 0) {
    reason = std::string("cannot listen: ") + std::strerror(lastErr);
    return false;
  }
  // The port taken is what the sysop and the tests are told to connect to.
  sockaddr_storage where{};
  unsigned len = sizeof where;
  if (sys::GetSockName(fd, reinterpret_cast<sockaddr*>(&where), &len) != 0) {
    reason = std::string("cannot tell the port listened on: ") + std::strerror(errno);
    sys::Close(fd);
    return false;
  }
  uint16_t netPort = where.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&where)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&where)->sin_port;
  bound = ntohs(netPort);
  out = fd;
  return true;
}

int Accept(int listenFd, int& fd) {
  fd = sys::Accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  return fd < 0 ? errno : 0;
}

bool AcceptMayGoOn(int err) {
  switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names have the same value, a second case label for it would not compile.
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH: return true;
    // Other errors, such as EMFILE when the process is out of descriptors, are not the
    // connection's.
    default: return false;
  }
}

ssize_t Receive(int fd, void* buf, size_t n) { return sys::Recv(fd, buf, n, MSG_DONTWAIT); }

ssize_t Send(int fd, const void* buf, size_t n) { return sys::Send(fd, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT); }

void Close(int fd) {
  if (fd >= 0) sys::Close(fd);
}

}  // namespace platform::sockets
