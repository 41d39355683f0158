// The socket side of the telnet line (platform/sockets). Output to a
// client is collected and sent without blocking, a few kilobytes at a time
// or when the door waits; a caller that stops reading for good is, after a
// bounded wait, a caller who has gone. A connection or a listener lost to
// an error says its cause on the console once; a client that closes has
// hung up.
//
// The first connection is the caller's; the listener stays open for
// outside calls, one at a time, taken only while the BBS's modem is on
// hook and not dialling: until then a second client waits in the
// listener's queue, as a caller who keeps redialling a busy line.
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
// How often the listener is asked for an outside call while the line is
// free.
constexpr int64_t kOutsideLookMs = 100;

// One telnet client: the caller, or an outside caller.
struct Client {
  int fd = -1;
  TelnetCodec codec;
  std::string out;         // bytes for the socket, telnet-escaped
  size_t outUnitTail = 0;  // bytes at the head of `out` that finish a unit half sent
};

struct State {
  int listenFd = -1;
  Client caller;
  Client outside;
  bool accepted = false;
  std::string address;
  uint16_t port = 0;
  std::optional<ModemPair> modem;
  std::deque<uint8_t> doorInput;
  // What the door sent before the caller was taken.
  std::string early;
  int64_t lastMs = 0;
  int64_t nextOutsideLookMs = 0;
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
  if (line.caller.fd >= 0 && !why.empty()) Say("line lost: " + why);
  CloseFd(line.caller.fd);
  line.caller.out.clear();
  line.caller.outUnitTail = 0;
  if (line.modem) line.modem->CallerGone();
}

// The outside caller has gone, or the call ended for it.
void OutsideGone() {
  CloseFd(line.outside.fd);
  line.outside = Client{};
  if (line.modem) line.modem->OutsideGone();
}

bool Present() { return line.accepted && line.caller.fd >= 0; }

// A reset or a broken pipe is how a client that closed shows up when the
// line wrote after it went: the client hung up, which says nothing.
std::string Lost(const char* call, int err) {
  return err == ECONNRESET || err == EPIPE ? std::string() : Failed(call, err);
}

// Sends what the client's socket takes now: 0, or the errno of a send
// that failed.
int SendQueued(Client& c) {
  while (c.fd >= 0 && !c.out.empty()) {
    ssize_t n = platform::sockets::Send(c.fd, c.out.data(), c.out.size());
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
    size_t sent = static_cast<size_t>(n);
    // A purge must never cut a doubled IAC or a command in two.
    size_t i = c.outUnitTail;
    while (i < sent) i = UnitEnd(c.out, i);
    c.outUnitTail = i - sent;
    c.out.erase(0, sent);
  }
  return 0;
}

// Sends what the caller's socket takes now; false when the caller is gone.
bool SendNow() {
  // The local console shows what it can before the caller gets it.
  if (Present() && !line.caller.out.empty()) platform::console::WriteOut();
  if (!Present()) return false;
  if (int err = SendQueued(line.caller); err != 0) {
    Gone(Lost("send", err));
    return false;
  }
  return true;
}

// Sends to the outside caller; a call the BBS ended is closed once its last
// words are out, or at once when they cannot go.
void SendOutsideNow() {
  if (line.outside.fd < 0) return;
  int err = SendQueued(line.outside);
  if (err != 0 || (line.modem->OutsideEnded() && line.outside.out.empty())) OutsideGone();
}

// Moves what the modems produced to the clients' queues and to the door's
// input.
void Collect() {
  ModemPair& m = *line.modem;
  if (!m.toCaller.empty()) {
    if (Present()) TelnetCodec::Escape(m.toCaller, line.caller.out);
    m.toCaller.clear();
  }
  if (!m.toOutside.empty()) {
    if (line.outside.fd >= 0) TelnetCodec::Escape(m.toOutside, line.outside.out);
    m.toOutside.clear();
  }
  // Reads stop at kMaxDoorInput, so this stays bounded without dropping
  // what the caller sent; the margin takes the modems' own answers.
  for (char c : m.toDoor) {
    if (line.doorInput.size() < 2 * kMaxDoorInput) line.doorInput.push_back(static_cast<uint8_t>(c));
  }
  m.toDoor.clear();
}

// Collects and sends what the sockets take.
void Route() {
  if (!line.modem) return;
  Collect();
  SendOutsideNow();
  if (!SendNow()) return;
  if (line.caller.out.size() <= kMaxQueuedOutput) return;
  // The caller has stopped reading: wait, but not for ever.
  int64_t deadline = platform::MonotonicMs() + line.stalledWriteMs;
  while (Present() && line.caller.out.size() > kMaxQueuedOutput) {
    int64_t left = deadline - platform::MonotonicMs();
    if (left <= 0) {
      Gone("the caller took nothing for " + std::to_string(line.stalledWriteMs) + " ms");
      break;
    }
    platform::Readiness ready;
    if (platform::WaitOn(line.caller.fd, false, true, static_cast<int>(left), ready) < 0 && errno != EINTR) {
      Gone(Failed("waiting to send", errno));
      break;
    }
    SendNow();
  }
  Route();  // the modem has news of a caller who went
}

// Reads what a client sent, a bounded amount per call; `take` hands each
// byte to its modem. Returns 0, -1 when the client closed, or the errno
// of a receive that failed.
int ReadClient(Client& c, void (ModemPair::*take)(uint8_t)) {
  uint8_t buf[4096];
  // A door that has not read its input yet holds the client back (TCP's
  // own flow control) rather than losing keys.
  for (int rounds = 0; rounds < 16 && c.fd >= 0 && line.doorInput.size() < kMaxDoorInput; ++rounds) {
    size_t room = kMaxDoorInput - line.doorInput.size();
    ssize_t n = platform::sockets::Receive(c.fd, buf, room < sizeof buf ? room : sizeof buf);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
    if (n == 0) return -1;
    std::string data, reply;
    c.codec.Receive(buf, static_cast<size_t>(n), data, reply);
    c.out += reply;
    for (char ch : data) ((*line.modem).*take)(static_cast<uint8_t>(ch));
    if (static_cast<size_t>(n) < room && static_cast<size_t>(n) < sizeof buf) break;
  }
  return 0;
}

void ReadSocket() {
  if (!Present()) return;
  if (int got = ReadClient(line.caller, &ModemPair::FromCaller); got != 0) Gone(got < 0 ? "" : Lost("recv", got));
}

// A connection waiting while the BBS's line is free is an outside call.
void TakeOutsideCall() {
  if (line.listenFd < 0 || line.outside.fd >= 0 || !line.modem->LineFree()) return;
  const int64_t now = platform::MonotonicMs();
  if (now < line.nextOutsideLookMs) return;
  line.nextOutsideLookMs = now + kOutsideLookMs;
  int fd = -1;
  int err = platform::sockets::Accept(line.listenFd, fd);
  if (err != 0) {
    if (!platform::sockets::AcceptMayGoOn(err)) {
      Say("no caller can come: accept failed: " + std::string(std::strerror(err)));
      CloseFd(line.listenFd);
    }
    return;
  }
  line.outside.fd = fd;
  line.outside.out = line.outside.codec.Offer();
  line.modem->OutsideCalls();
}

void ReadOutside() {
  if (line.outside.fd < 0) return;
  if (ReadClient(line.outside, &ModemPair::FromOutside) != 0) OutsideGone();
}

// The modems hear the time that has passed since they last did.
void ElapseToNow() {
  int64_t now = platform::MonotonicMs();
  int64_t elapsed = now - line.lastMs;
  line.lastMs = now;
  if (elapsed > 0) line.modem->Elapse(static_cast<uint32_t>(elapsed > UINT32_MAX ? UINT32_MAX : elapsed));
}

// The line moves on: the clients' input, an outside call, then the time
// that has passed. Nothing is written: what the modems produced waits in
// the queues.
void Advance() {
  if (!line.accepted) return;
  ReadSocket();
  ReadOutside();
  // An outside call taken now rings from now on.
  ElapseToNow();
  TakeOutsideCall();
  Collect();
}

// What the door sent before the caller came reaches the caller's modem,
// on line, now.
void Arrived(int fd) {
  line.caller.fd = fd;
  line.accepted = true;
  line.lastMs = platform::MonotonicMs();
  line.modem->CallerConnected();
  line.caller.out += line.caller.codec.Offer();
  for (char c : line.early) line.modem->FromDoor(static_cast<uint8_t>(c));
  line.early.clear();
  Collect();
  SendNow();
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
      line.early.clear();
      line.modem->CallerGone();
      return;
    }
    // The local console may be slow to take the line above: it is offered
    // again now and then while the listener waits.
    platform::console::WriteOut();
    platform::Readiness ready;
    if (platform::WaitOn(line.listenFd, true, false, 100, ready) < 0 && errno != EINTR) platform::SleepMs(100);
  }
  Arrived(fd);
}

// The caller is taken at the first OpenPort, or, with comm port 0, which
// opens nothing through the service, at the first wait for a key: the
// service serves the caller's line whatever the port.
void TakeCaller() {
  if (!line.accepted) WaitForCaller();
}

void Open(uint16_t, int16_t, uint16_t, int16_t) { TakeCaller(); }

// What is still queued for the caller goes out before the port closes, as
// the door's last screen must reach the caller; a client that does not
// read is waited for only a few seconds.
void SendLastOutput() {
  if (!Present() || line.caller.out.empty()) return;
  int64_t deadline = platform::MonotonicMs() +
                     (line.stalledWriteMs < kLastOutputMs ? line.stalledWriteMs : kLastOutputMs);
  while (SendNow() && !line.caller.out.empty()) {
    int64_t left = deadline - platform::MonotonicMs();
    if (left <= 0) return;
    platform::Readiness ready;
    if (platform::WaitOn(line.caller.fd, false, true, static_cast<int>(left), ready) < 0 && errno != EINTR) return;
  }
}

void Close() {
  Route();
  SendLastOutput();
}

bool Carrier() {
  // Before the caller is taken the caller is still on the host's line.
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
  TakeCaller();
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
    platform::WaitOn(line.caller.fd, true, false, waitMs, ready);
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
  if (!line.accepted) {
    // The caller is still on the host's line: the screen waits for the
    // caller, and a long one is a run past the port's opening.
    line.early.append(reinterpret_cast<const char*>(bytes), n);
    if (line.early.size() > kMaxQueuedOutput) TakeCaller();
    return;
  }
  // The modem hears the silence before these bytes first, so the door's
  // ten-tick wait after "+++" is its guard time. A dial in progress moves
  // on only during questions; a dial's clock starts with its command.
  if (!line.modem->Dialling()) ElapseToNow();
  for (size_t i = 0; i < n; ++i) line.modem->FromDoor(bytes[i]);
  Collect();
  if (line.caller.out.size() >= kCollectBytes) Route();
}

void Flush() {
  if (line.accepted) Route();
}

void PurgeInput() {
  TakeCaller();
  // Keys the caller typed ahead are thrown away with the rest; but while
  // the call is not passing data the socket is left alone, so that an
  // answer in progress is not lost in the purge.
  if (line.modem->PassingData()) {
    ReadSocket();
    ReadOutside();
    Collect();
  }
  line.doorInput.clear();
}

bool OutputEmpty() {
  SendNow();
  return line.caller.out.empty();
}

// The simulated modem takes each byte as it is sent: nothing lies between
// it and the door to wait for.
void Drain() {}

void Shutdown() {
  CloseFd(line.caller.fd);
  CloseFd(line.outside.fd);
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
