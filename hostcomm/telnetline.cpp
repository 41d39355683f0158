// The socket side of the telnet line (platform/sockets). Output to the
// client is collected and sent without blocking, a few kilobytes at a time
// or when the door waits; a client that stops reading for good is, after a
// bounded wait, a caller who has gone. A connection or a listener lost to
// an error says its cause on the console once; a client that closes has
// hung up.
#include "hostcomm/telnetline.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>

#include "hostcomm/modem.h"
#include "hostcomm/telnetcodec.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/sockets.h"
#include "platform/waits.h"

namespace hostcomm::telnetline {
namespace {

constexpr size_t kMaxQueuedOutput = 64 * 1024;
constexpr size_t kMaxDoorInput = 64 * 1024;
constexpr int64_t kLastOutputMs = 3000;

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
  platform::sockets::Close(fd);
  fd = -1;
}

void Say(const std::string& what) {
  platform::console::EndLineIfNeeded();
  platform::console::WriteLine(line.address + ":" + std::to_string(line.port) + ": " + what);
}

// Where the telnet unit that starts at `i` ends: a data byte, IAC IAC, or
// a three-byte option command (the only commands this line sends).
size_t UnitEnd(const std::string& s, size_t i) {
  if (static_cast<uint8_t>(s[i]) != telnet::kIac) return i + 1;
  if (i + 1 < s.size() && static_cast<uint8_t>(s[i + 1]) == telnet::kIac) return i + 2;
  return i + 3;
}

// The caller has gone; `why`, when it was more than the client closing,
// is said.
void Gone(const std::string& why = {}) {
  if (line.fd >= 0 && !why.empty()) Say("line lost: " + why);
  CloseFd(line.fd);
  line.out.clear();
  line.outUnitTail = 0;
  if (line.modem) line.modem->CallerGone();
}

bool Present() { return line.accepted && line.fd >= 0; }

// A reset or a broken pipe is how a client that closed shows up when the
// line wrote after it went: the caller hung up, which says nothing.
std::string Lost(const char* call, int err) {
  return err == ECONNRESET || err == EPIPE ? std::string() : Failed(call, err);
}

// Sends what the socket takes now; false when the client is gone.
bool SendNow() {
  // The local console shows what it can before the caller gets it.
  if (Present() && !line.out.empty()) platform::console::WriteOut();
  while (Present() && !line.out.empty()) {
    ssize_t n = platform::sockets::Send(line.fd, line.out.data(), line.out.size());
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      Gone(Lost("send", errno));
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
  if (!SendNow()) return;
  if (line.out.size() <= kMaxQueuedOutput) return;
  // The client has stopped reading: wait, but not for ever.
  int64_t deadline = platform::MonotonicMs() + line.stalledWriteMs;
  while (Present() && line.out.size() > kMaxQueuedOutput) {
    int64_t left = deadline - platform::MonotonicMs();
    if (left <= 0) {
      Gone("the caller took nothing for " + std::to_string(line.stalledWriteMs) + " ms");
      break;
    }
    platform::Readiness ready;
    if (platform::WaitOn(line.fd, false, true, static_cast<int>(left), ready) < 0 && errno != EINTR) {
      Gone(Failed("waiting to send", errno));
      break;
    }
    SendNow();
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
    ssize_t n = platform::sockets::Receive(line.fd, buf, room < sizeof buf ? room : sizeof buf);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) Gone(Lost("recv", errno));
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

// The modems hear the time that has passed since they last did.
void ElapseToNow() {
  int64_t now = platform::MonotonicMs();
  int64_t elapsed = now - line.lastMs;
  line.lastMs = now;
  if (elapsed > 0) line.modem->Elapse(static_cast<uint32_t>(elapsed > UINT32_MAX ? UINT32_MAX : elapsed));
}

// The line moves on: the client's input, then the time that has passed.
// Nothing is written: what the modems produced waits in the queues.
void Advance() {
  if (!line.accepted) return;
  ReadSocket();
  ElapseToNow();
  Collect();
}

void WaitForCaller() {
  platform::console::WriteLine("Waiting for a caller on " + line.address + ":" + std::to_string(line.port));
  int fd = -1;
  for (;;) {
    int err = platform::sockets::Accept(line.listenFd, fd);
    if (err == 0) break;
    if (!platform::sockets::AcceptMayGoOn(err)) {
      // The listener broke: the caller never arrives, which the door sees
      // as a call that has ended; the sysop learns that nobody hung up.
      Say("no caller can come: accept failed: " + std::string(std::strerror(err)));
      CloseFd(line.listenFd);
      line.accepted = true;
      line.modem->CallerGone();
      return;
    }
    // The local console may be slow to take the line above: it is offered
    // again now and then while the listener waits.
    platform::console::WriteOut();
    platform::Readiness ready;
    if (platform::WaitOn(line.listenFd, true, false, 100, ready) < 0 && errno != EINTR) platform::SleepMs(100);
  }
  // One caller: later connections are refused.
  CloseFd(line.listenFd);
  line.fd = fd;
  line.accepted = true;
  line.lastMs = platform::MonotonicMs();
  line.modem->CallerConnected();
  line.out += line.codec.Offer();
  SendNow();
}

void Open(uint16_t port, int16_t, uint16_t, int16_t) {
  if (port != 0 && !line.accepted) WaitForCaller();
}

// What is still queued for the caller goes out before the port closes, as
// the door's last screen must reach the caller; a client that does not
// read is waited for only a few seconds.
void SendLastOutput() {
  if (!Present() || line.out.empty()) return;
  int64_t deadline =
      platform::MonotonicMs() + (line.stalledWriteMs < kLastOutputMs ? line.stalledWriteMs : kLastOutputMs);
  while (SendNow() && !line.out.empty()) {
    int64_t left = deadline - platform::MonotonicMs();
    if (left <= 0) return;
    platform::Readiness ready;
    if (platform::WaitOn(line.fd, false, true, static_cast<int>(left), ready) < 0 && errno != EINTR) return;
  }
}

void Close() {
  Route();
  SendLastOutput();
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
  if (waitMs > 0) platform::SleepMs(waitMs);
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
    // A wait cut short or failed is a wait with nothing come: the socket's
    // reads say when the caller has gone.
    platform::Readiness ready;
    platform::WaitOn(line.fd, true, false, waitMs, ready);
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
  if (!line.modem->Dialling()) ElapseToNow();
  for (size_t i = 0; i < n; ++i) line.modem->FromDoor(bytes[i]);
  Collect();
  if (line.out.size() >= kCollectBytes) Route();
}

void Flush() {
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
  SendNow();
  return line.out.empty();
}

// The simulated modem takes each byte as it is sent: nothing lies between
// it and the door to wait for.
void Drain() {}

void Shutdown() {
  CloseFd(line.fd);
  CloseFd(line.listenFd);
  line = State{};
}

constexpr LineOps kOps = {
    .open = Open,
    .close = Close,
    .carrier = Carrier,
    .hangUp = HangUp,
    .keyReady = KeyReady,
    .readKey = ReadKey,
    .send = Send,
    .purgeInput = PurgeInput,
    .outputEmpty = OutputEmpty,
    .drain = Drain,
    .shutdown = Shutdown,
    .flush = Flush,
};

}  // namespace

bool Setup(const LineConfig& config, std::string& reason) {
  Shutdown();
  int fd = -1;
  uint16_t port = 0;
  if (!platform::sockets::Listen(config.address, config.port, fd, port, reason)) return false;
  line.listenFd = fd;
  line.address = config.address;
  line.port = port;
  line.modem.emplace(config.modem);
  line.stalledWriteMs = config.stalledWriteMs;
  return true;
}

const LineOps& Ops() { return kOps; }

uint16_t ListeningPort() { return line.port; }

}  // namespace hostcomm::telnetline
