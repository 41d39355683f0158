// The socket side of the telnet line. Output to the client is collected
// and sent without blocking, a few kilobytes at a time or when the door
// waits; a client that stops reading for good is, after a bounded wait, a
// caller who has gone.
#include "hostcomm/telnetline.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>

#include "hostcomm/modem.h"
#include "hostcomm/telnetcodec.h"
#include "platform/console.h"
#include "platform/sys.h"

namespace hostcomm::telnetline {
namespace {

constexpr size_t kMaxQueuedOutput = 64 * 1024;
constexpr size_t kMaxDoorInput = 64 * 1024;
constexpr int64_t kDrainMs = 3000;

struct State {
  int listenFd = -1;
  int fd = -1;
  bool accepted = false;
  std::string address;
  uint16_t port = 0;
  std::optional<ModemPair> modem;
  TelnetCodec codec;
  std::deque<uint8_t> doorInput;
  std::string out;            // bytes for the socket, telnet-escaped
  size_t outUnitTail = 0;     // bytes at the head of `out` that finish a unit half sent
  int64_t lastMs = 0;
  uint32_t stalledWriteMs = 20000;
};

State line;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);  // never retried: the descriptor is gone either way
  fd = -1;
}

// Where the telnet unit that starts at `i` ends: a data byte, IAC IAC, or
// a three-byte option command (the only commands this line sends).
size_t UnitEnd(const std::string& s, size_t i) {
  if (static_cast<uint8_t>(s[i]) != telnet::kIac) return i + 1;
  if (i + 1 < s.size() && static_cast<uint8_t>(s[i + 1]) == telnet::kIac) return i + 2;
  return i + 3;
}

void Gone() {
  CloseFd(line.fd);
  line.out.clear();
  line.outUnitTail = 0;
  if (line.modem) line.modem->CallerGone();
}

bool Present() { return line.accepted && line.fd >= 0; }

// Sends what the socket takes now; false when the client is gone.
bool Flush() {
  // The local console shows what it can before the caller gets it.
  if (Present() && !line.out.empty()) platform::console::WriteOut();
  while (Present() && !line.out.empty()) {
    ssize_t n = platform::sys::Send(line.fd, line.out.data(), line.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      Gone();
      return false;
    }
    size_t sent = static_cast<size_t>(n);
    // A purge must never cut a doubled IAC or a command in two.
    size_t i = line.outUnitTail;
    while (i < sent) i = UnitEnd(line.out, i);
    line.outUnitTail = i - sent;
    line.out.erase(0, sent);
  }
  return Present();
}

// Moves what the modems produced to the client's queue and to the door's
// input.
void Collect() {
  ModemPair& m = *line.modem;
  if (!m.toCaller.empty()) {
    if (Present()) TelnetCodec::Escape(m.toCaller, line.out);
    m.toCaller.clear();
  }
  // Reads stop at kMaxDoorInput, so this stays bounded without dropping
  // what the caller sent; the margin takes the modems' own answers.
  for (char c : m.toDoor) {
    if (line.doorInput.size() < 2 * kMaxDoorInput) line.doorInput.push_back(static_cast<uint8_t>(c));
  }
  m.toDoor.clear();
}

// Collects and sends what the socket takes.
void Route() {
  if (!line.modem) return;
  Collect();
  if (!Flush()) return;
  if (line.out.size() <= kMaxQueuedOutput) return;
  // The client has stopped reading: wait, but not for ever.
  int64_t deadline = NowMs() + line.stalledWriteMs;
  while (Present() && line.out.size() > kMaxQueuedOutput) {
    int64_t left = deadline - NowMs();
    if (left <= 0) {
      Gone();
      break;
    }
    pollfd p{line.fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
      Gone();
      break;
    }
    Flush();
  }
  Route();  // the modem has news of a caller who went
}

// Reads what the client sent, a bounded amount per call, into the modems.
void ReadSocket() {
  uint8_t buf[4096];
  // A door that has not read its input yet holds the caller back (TCP's
  // own flow control) rather than losing keys.
  for (int rounds = 0; rounds < 16 && Present() && line.doorInput.size() < kMaxDoorInput; ++rounds) {
    size_t room = kMaxDoorInput - line.doorInput.size();
    ssize_t n = ::recv(line.fd, buf, room < sizeof buf ? room : sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) Gone();
      break;
    }
    if (n == 0) {
      Gone();
      break;
    }
    std::string data, reply;
    line.codec.Receive(buf, static_cast<size_t>(n), data, reply);
    line.out += reply;
    for (char c : data) line.modem->FromCaller(static_cast<uint8_t>(c));
    if (static_cast<size_t>(n) < room && static_cast<size_t>(n) < sizeof buf) break;
  }
}

// The line moves on: the client's input, then the time that has passed.
// Nothing is written: what the modems produced waits in the queues.
void Advance() {
  if (!line.accepted) return;
  ReadSocket();
  int64_t now = NowMs();
  int64_t elapsed = now - line.lastMs;
  line.lastMs = now;
  if (elapsed > 0) line.modem->Elapse(static_cast<uint32_t>(elapsed > UINT32_MAX ? UINT32_MAX : elapsed));
  Collect();
}

void WaitForCaller() {
  platform::console::WriteLine("Waiting for a caller on " + line.address + ":" + std::to_string(line.port));
  int fd = -1;
  while (fd < 0) {
    fd = ::accept4(line.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) break;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED) {
      // The listener broke: the caller never arrives, which the door sees
      // as a call that has ended.
      CloseFd(line.listenFd);
      line.accepted = true;
      line.modem->CallerGone();
      return;
    }
    // The local console may be slow to take the line above: it is offered
    // again now and then while the listener waits.
    platform::console::WriteOut();
    pollfd p{line.listenFd, POLLIN, 0};
    ::poll(&p, 1, 100);
  }
  // One caller: later connections are refused.
  CloseFd(line.listenFd);
  line.fd = fd;
  line.accepted = true;
  line.lastMs = NowMs();
  line.modem->CallerConnected();
  line.out += line.codec.Offer();
  Flush();
}

void Open(uint16_t port, int16_t, uint16_t, int16_t) {
  if (port != 0 && !line.accepted) WaitForCaller();
}

// What is still queued for the caller goes out before the port closes, as
// the door's last screen must reach the caller; a client that does not
// read is waited for only a few seconds.
void Drain() {
  if (!Present() || line.out.empty()) return;
  int64_t deadline = NowMs() + (line.stalledWriteMs < kDrainMs ? line.stalledWriteMs : kDrainMs);
  while (Flush() && !line.out.empty()) {
    int64_t left = deadline - NowMs();
    if (left <= 0) return;
    pollfd p{line.fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return;
  }
}

void Close() {
  Route();
  Drain();
}

bool Carrier() {
  // Before the first OpenPort the caller is still on the host's line.
  if (!line.accepted) return true;
  Advance();
  return line.modem->Carrier();
}

void HangUp() {
  if (!line.accepted) return;
  line.modem->DropDtr();
  Route();
}

// Sleeps through a key wait on which nothing can arrive, so that a loop
// around it still costs no processor time.
void PassTime(int waitMs) {
  if (waitMs > 0) ::poll(nullptr, 0, waitMs);
}

bool KeyReady(int waitMs) {
  if (!line.accepted) {
    PassTime(waitMs);
    return false;
  }
  // A carrier that drops during the question answers no: the door is to
  // meet the carrier loss before the modem's NO CARRIER, whose CR would
  // otherwise pass for a RETURN the caller never typed.
  // A key question is a wait: what the line produced goes out with it.
  bool carrier = line.modem->Carrier();
  Advance();
  Route();
  if (carrier && !line.modem->Carrier()) return false;
  if (!line.doorInput.empty()) return true;
  if (waitMs <= 0) return false;
  if (Present()) {
    pollfd p{line.fd, POLLIN, 0};
    ::poll(&p, 1, waitMs);
  } else {
    PassTime(waitMs);
  }
  Advance();
  Route();
  if (carrier && !line.modem->Carrier()) return false;
  return !line.doorInput.empty();
}

uint8_t ReadKey() {
  if (line.doorInput.empty()) return 0;
  uint8_t c = line.doorInput.front();
  line.doorInput.pop_front();
  return c;
}

void Send(const uint8_t* bytes, size_t n) {
  if (!line.accepted) return;  // the caller is not on this line yet
  // The modem hears the silence before these bytes first, so the door's
  // ten-tick wait after "+++" is its guard time. A dial in progress moves
  // on only during questions; a dial's clock starts with its command.
  if (!line.modem->Dialling()) {
    int64_t now = NowMs();
    int64_t elapsed = now - line.lastMs;
    line.lastMs = now;
    if (elapsed > 0) line.modem->Elapse(static_cast<uint32_t>(elapsed > UINT32_MAX ? UINT32_MAX : elapsed));
  }
  for (size_t i = 0; i < n; ++i) line.modem->FromDoor(bytes[i]);
  Collect();
  if (line.out.size() >= kCollectBytes) Route();
}

void WriteCollected() {
  if (line.accepted) Route();
}

void PurgeInput() {
  if (!line.accepted) return;
  // Keys the caller typed ahead are thrown away with the rest; but while
  // the call is not passing data the socket is left alone, so that an
  // answer in progress is not lost in the purge.
  if (line.modem->PassingData()) {
    ReadSocket();
    Collect();
  }
  line.doorInput.clear();
}

bool OutputEmpty() {
  Flush();
  return line.out.empty();
}

// The simulated modem takes each byte as it is sent: nothing lies between
// it and the door to wait for.
void Settle() {}

void Shutdown() {
  CloseFd(line.fd);
  CloseFd(line.listenFd);
  line = State{};
}

constexpr LineOps kOps = {Open, Close, Carrier, HangUp, KeyReady, ReadKey, Send, PurgeInput,
                          OutputEmpty, Settle, Shutdown, WriteCollected};

}  // namespace

bool Setup(const LineConfig& config, std::string& reason) {
  Shutdown();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(config.port);
  int rc = ::getaddrinfo(config.address.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    reason = std::string("cannot resolve the address: ") + gai_strerror(rc);
    return false;
  }
  int fd = -1;
  int lastErr = 0;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1) == 0) break;
    lastErr = errno;
    CloseFd(fd);
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    reason = std::string("cannot listen: ") + std::strerror(lastErr);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  uint16_t port = bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port;
  line.listenFd = fd;
  line.address = config.address;
  line.port = ntohs(port);
  line.modem.emplace(config.modem);
  line.stalledWriteMs = config.stalledWriteMs;
  return true;
}

const LineOps& Ops() { return kOps; }

uint16_t ListeningPort() { return line.port; }

}  // namespace hostcomm::telnetline
