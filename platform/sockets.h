// The network lines' sockets: the telnet line's listener on an address and
// port and the one connection it accepts, the connection out to a serial
// server, and sends and receives that never wait and never raise SIGPIPE.
// Every call goes through the system-call table.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::sockets {

// A listening stream socket, non-blocking, on `address` (a name or a
// numeric address) and `port` (0: any free port); `bound` is the port it
// got. False with `reason` when none can be had.
bool Listen(const std::string& address, uint16_t port, int& fd, uint16_t& bound, std::string& reason);

// The next waiting connection, non-blocking: 0 with `fd`; otherwise the
// errno, EAGAIN when nobody waits.
int Accept(int listenFd, int& fd);
// Whether a failed accept is the waiting connection's trouble rather than
// the listener's, so that waiting on goes on: one that broke off before
// it was taken, the network errors Linux passes on from the new socket,
// and a wait cut short.
bool AcceptMayGoOn(int err);

// What has arrived, at most `n` bytes: the count, 0 when the other end has
// closed, or -1 with errno (EAGAIN when nothing is there).
ssize_t Receive(int fd, void* buf, size_t n);
// What the socket takes now: the count, or -1 with errno (EAGAIN when it
// takes nothing).
ssize_t Send(int fd, const void* buf, size_t n);

// A connection to `host` (a name or a numeric address) and `port`, made
// within timeoutMs, non-blocking, its small writes sent at once (a key's
// echo must not wait for more to come). False with `reason` when none can
// be had.
bool Connect(const std::string& host, uint16_t port, int timeoutMs, int& fd, std::string& reason);
// Bytes sent that the other end has not yet taken (acknowledged): 0 or the
// errno of the request.
int QueuedOutput(int fd, int& bytes);

void Close(int fd);

}  // namespace platform::sockets
