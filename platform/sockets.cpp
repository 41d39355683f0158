/*
 * Opens a listening stream socket, takes connections from it and moves bytes over them. Listen
 * gives the listener, Accept makes a connection's descriptor from it, and AcceptMayGoOn sorts the
 * errno that Accept returned into going on waiting or giving up. Receive and Send then work on the
 * connection. The caller owns both descriptors and ends each with Close; nothing is remembered
 * here between calls.
 */
#include "platform/sockets.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/sys.h"

namespace platform::sockets {

// `out` stays -1 until everything has worked, and `bound` is written only on success.
bool Listen(const std::string& address, uint16_t port, int& out, uint16_t& bound, std::string& reason) {
  out = -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = sys::GetAddrInfo(address.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    reason = "cannot resolve the address: ";
    // EAI_SYSTEM means that the cause is in errno; the other codes have texts of their own.
    reason += rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return false;
  }
  int fd = -1;
  int lastErr = 0;
  // A name can resolve to several addresses. The first that can be bound and listened on wins; if
  // none can, the last error is the one reported.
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
    // Saved before Close, which may change errno. Setting fd back to -1 lets the check after the
    // loop see that no address worked.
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
  // The port is stored in network byte order: 2323 (0x0913) would read as 4873 (0x1309) on a
  // little-endian machine.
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
