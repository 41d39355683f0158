// The socket (platform/sockets) carries telnet both ways: the door's bytes
// with 255 doubled, and the COM-PORT-OPTION's sub-negotiations, which the
// telnet codec keeps for this line. Output is collected and sent without
// blocking, as on the serial line; a wait counts from when the bytes have
// reached the server. What the server still holds for its port is not
// known here: a modem's guard time after the escape may then be cut short
// by the text before it, and the door's DTR drop ends the call instead.
//
// A connection that breaks is a carrier loss that lasts, said once with
// its cause. A server that goes quiet is asked a question every server
// must answer (the flow-control setting); one that answers nothing within
// the answer time has stopped, and the line is lost. The input purge drops
// what arrives before the server's answer to it: that was read from the
// port before the purge, as a local purge would have thrown it away.
#include "hostcomm/rfc2217line.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

#include "hostcomm/telnetcodec.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/endsignals.h"
#include "platform/hostservice.h"
#include "platform/sockets.h"
#include "platform/waits.h"

namespace hostcomm::rfc2217line {
namespace {

using telnet::kComPort;

// The option's commands, client to server; a server's answer is the
// command plus 100.
enum Command : uint8_t {
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kNotifyModemState = 7,
  kSetModemStateMask = 11,
  kPurgeData = 12,
};
constexpr uint8_t kAnswer = 100;
// SET-CONTROL values.
constexpr uint8_t kAskFlowControl = 0, kNoFlowControl = 1, kSoftwareFlow = 2, kHardwareFlow = 3;
constexpr uint8_t kDtrOn = 8, kDtrOff = 9, kRtsOn = 11;
constexpr uint8_t kParityNone = 1, kOneStopBit = 1, kPurgeReceived = 1;
// DCD, and its change: a server sends a notification only for a change
// the mask lets through, and a fall of DCD is a change of the delta bit.
constexpr uint8_t kDcd = 0x80, kDcdChanged = 0x08;

constexpr int kConnectMs = 10000;
constexpr int64_t kNegotiateMs = 5000;
// The first modem state comes with the option's agreement; one that is
// late is asked for once (servers answer the client's NOTIFY-MODEMSTATE
// with the state).
constexpr int64_t kNotifyMs = 1000;
constexpr int64_t kHangUpMs = 500;
constexpr size_t kMaxInput = 64 * 1024;

struct State {
  int fd = -1;
  std::string name;  // HOST:PORT, as the console shows it
  TelnetCodec codec{TelnetCodec::Role::ComPortClient};
  std::deque<uint8_t> input;
  std::string out;  // bytes for the socket, telnet-escaped
  bool lost = false;
  std::string lostWhy;
  // Set up and installed: from then on a loss is said on the console.
  bool installed = false;
  // DTR could not be seen to drop: the call stands as far as anyone knows.
  bool hangUpFailed = false;
  bool dcd = false;
  bool dcdKnown = false;
  bool dtrOffConfirmed = false;
  int64_t heardMs = 0;   // the last byte from the server
  int64_t askedMs = -1;  // a question that nothing has answered since
  // Input is dropped until the purge's answer or this time; a server that
  // once leaves a purge unanswered is not waited for again.
  int64_t purgeUntilMs = -1;
  bool purgeAnswered = true;
  // What the port was asked to be, and what the server said it is.
  uint32_t askedBaud = 0;
  uint32_t baud = 0;
  uint8_t askedFlow = kNoFlowControl;
  std::string settingsFault;  // a setting of 8N1 that the server kept otherwise
  int settingsAnswered = 0;
  uint32_t stalledWriteMs = 20000;
  uint32_t answerMs = 10000;
  // telver-check's: the port's settings as the server had them, asked
  // before the door's own (the answers come in the order asked), to be
  // put back at the end; the sub-negotiations that put them back, made
  // ready for an ending signal.
  bool learning = false;
  std::array<int, kPurgeData + 1> questions{};
  std::array<std::string, kPurgeData + 1> found;
  std::string putBack;
  int putBackCount = 0;
  int answers = 0;
};

State line;

void Say(const std::string& what) { Tell(line.name + ": " + what); }

// The connection is gone for the rest of the run; its cause is said once
// (during the set-up it is the reason for the refusal instead).
void Lose(const std::string& why) {
  if (line.lost) return;
  line.lost = true;
  line.lostWhy = why;
  line.out.clear();
  if (line.installed) Say("line lost: " + why);
}

void Queue(uint8_t command, const std::string& value) {
  std::string body;
  TelnetCodec::Escape(value, body);
  line.out += std::string{static_cast<char>(telnet::kIac), static_cast<char>(telnet::kSb), static_cast<char>(kComPort),
                          static_cast<char>(command)};
  line.out += body;
  line.out += std::string{static_cast<char>(telnet::kIac), static_cast<char>(telnet::kSe)};
}

void Queue(uint8_t command, uint8_t value) { Queue(command, std::string(1, static_cast<char>(value))); }

std::string BigEndian(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

uint32_t FromBigEndian(const std::string& s) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && i < s.size(); ++i) v = (v << 8) | static_cast<uint8_t>(s[i]);
  return v;
}

// An answer to a setting of 8N1 that names another value.
void CheckSetting(const char* what, uint8_t asked, const std::string& value) {
  ++line.settingsAnswered;
  if (value.empty() || static_cast<uint8_t>(value[0]) == asked || !line.settingsFault.empty()) return;
  line.settingsFault = std::string("the server keeps the port's ") + what + " at " +
                       std::to_string(static_cast<uint8_t>(value[0])) + ", not " + std::to_string(asked);
}

void AnswerToSpeed(const std::string& value) {
  uint32_t baud = FromBigEndian(value);
  if (baud != 0) line.baud = baud;
  if (line.askedBaud == 0 || baud == line.askedBaud) return;
  // The door relies on the line working at this speed afterwards.
  Say("the server did not set " + std::to_string(line.askedBaud) + " bit/s; the port runs at " + std::to_string(baud) +
      " bit/s");
  line.askedBaud = 0;
}

void AnswerToControl(uint8_t value) {
  if (value == kDtrOff) line.dtrOffConfirmed = true;
  bool flow = value == kNoFlowControl || value == kHardwareFlow;
  if (flow && value != line.askedFlow) {
    Say(std::string("the server did not turn RTS/CTS flow control ") +
        (line.askedFlow == kHardwareFlow ? "on" : "off"));
    line.askedFlow = value;
  }
}

// An answer to one of the check's questions, which are asked before
// anything is set: what the server's port had.
bool LearnFound(uint8_t answer, const std::string& value) {
  if (answer < kAnswer || answer - kAnswer >= static_cast<int>(line.questions.size())) return false;
  const uint8_t command = answer - kAnswer;
  if (line.questions[command] == 0) return false;
  --line.questions[command];
  line.found[command] = value;
  return true;
}

// One sub-negotiation of the option from the server.
void ServerSubnegotiation(const std::string& body) {
  if (body.empty()) return;
  const std::string value = body.substr(1);
  if (static_cast<uint8_t>(body[0]) >= kAnswer) ++line.answers;
  if (LearnFound(static_cast<uint8_t>(body[0]), value)) return;
  switch (static_cast<uint8_t>(body[0])) {
    case kAnswer + kNotifyModemState:
      if (value.empty()) return;
      line.dcd = (static_cast<uint8_t>(value[0]) & kDcd) != 0;
      line.dcdKnown = true;
      break;
    case kAnswer + kSetBaudRate: AnswerToSpeed(value); break;
    case kAnswer + kSetDataSize: CheckSetting("data size", 8, value); break;
    case kAnswer + kSetParity: CheckSetting("parity", kParityNone, value); break;
    case kAnswer + kSetStopSize: CheckSetting("stop size", kOneStopBit, value); break;
    case kAnswer + kSetControl:
      if (!value.empty()) AnswerToControl(static_cast<uint8_t>(value[0]));
      break;
    case kAnswer + kPurgeData: line.purgeUntilMs = -1; break;
    default: break;  // answers and notifications the line has no use for
  }
}

// Received bytes through the codec; while a purge waits for its answer,
// one at a time, so that only the data before the answer is dropped.
void Take(const uint8_t* bytes, size_t n) {
  const bool purging = line.purgeUntilMs >= 0;
  const size_t step = purging ? 1 : n;
  for (size_t i = 0; i < n; i += step) {
    std::string data, body;
    line.codec.Receive(bytes + i, step < n - i ? step : n - i, data, line.out);
    if (line.purgeUntilMs < 0) line.input.insert(line.input.end(), data.begin(), data.end());
    while (line.codec.TakeKept(body)) ServerSubnegotiation(body);
  }
}

void ReadAvailable() {
  uint8_t buf[4096];
  // A door that has not read its input holds the server back (TCP's own
  // flow control) rather than losing what the modem sent.
  for (int rounds = 0; rounds < 16 && !line.lost && line.input.size() < kMaxInput; ++rounds) {
    ssize_t n = platform::sockets::Receive(line.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) Lose(Failed("recv", errno));
      return;
    }
    if (n == 0) {
      Lose("the server closed the connection");
      return;
    }
    line.heardMs = platform::MonotonicMs();
    line.askedMs = -1;
    Take(buf, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof buf) return;
  }
}

// A server that has said nothing for half the answer time is asked; one
// that then answers nothing within the answer time has stopped.
void CheckAnswering() {
  if (line.lost) return;
  const int64_t now = platform::MonotonicMs();
  if (line.purgeUntilMs >= 0 && now >= line.purgeUntilMs) {
    line.purgeUntilMs = -1;
    line.purgeAnswered = false;
  }
  if (line.askedMs >= 0) {
    if (now - line.askedMs >= line.answerMs)
      Lose("the server has answered nothing for " + std::to_string(line.answerMs / 1000) + " s");
    return;
  }
  if (now - line.heardMs < line.answerMs / 2) return;
  Queue(kSetControl, kAskFlowControl);
  line.askedMs = now;
}

// Waits up to waitMs for the server to send something, and reads it.
void WaitAndRead(int waitMs) {
  if (line.lost) return;
  platform::Readiness ready;
  if (platform::WaitOn(line.fd, true, false, waitMs, ready) > 0) ReadAvailable();
}

std::string Stalled() { return "the server took nothing for " + std::to_string(StallMs(line.stalledWriteMs)) + " ms"; }

// Sends what was collected, waiting a bounded time when the socket takes
// nothing (the server's port held by flow control, or the network).
void Flush() {
  if (line.lost || line.out.empty()) return;
  // The local console shows what it can before the caller gets it.
  platform::console::WriteOut();
  int64_t deadline = StallDeadline(line.stalledWriteMs);
  while (!line.out.empty() && !line.lost) {
    ssize_t n = platform::sockets::Send(line.fd, line.out.data(), line.out.size());
    if (n > 0) {
      line.out.erase(0, static_cast<size_t>(n));
      deadline = StallDeadline(line.stalledWriteMs);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      Lose(Failed("send", errno));
      break;
    }
    deadline = StallDeadline(line.stalledWriteMs, deadline);
    int64_t left = deadline - platform::MonotonicMs();
    if (left <= 0) {
      Lose(Stalled());
      break;
    }
    // What the server sends meanwhile is read, so neither end waits on the
    // other; a failed wait is a slice that was not slept.
    platform::Readiness ready;
    if (platform::WaitOn(line.fd, true, true, static_cast<int>(left < 50 ? left : 50), ready) < 0) platform::SleepMs(1);
    if (ready.input) ReadAvailable();
  }
}

void Open(uint16_t, int16_t speedCode, uint16_t, int16_t fixedSpeed) {
  if (line.lost) return;
  line.askedFlow = fixedSpeed != 0 ? kHardwareFlow : kNoFlowControl;
  Queue(kSetControl, line.askedFlow);
  uint32_t baud = platform::hostservice::BitsPerSecond(speedCode);
  if (baud != 0) {
    line.askedBaud = baud;
    line.baud = baud;
    Queue(kSetBaudRate, BigEndian(baud));
  }
  Flush();
}

bool Carrier() {
  // The door asks whether a hang-up ended the call: one that could not be
  // seen to be made did not.
  if (line.hangUpFailed) return true;
  if (line.lost) return false;
  ReadAvailable();
  CheckAnswering();
  return !line.lost && line.dcd;
}

// Waits `ms`, reading what comes meanwhile.
void PassReading(int64_t ms) {
  const int64_t end = platform::MonotonicMs() + ms;
  for (int64_t left = ms; left > 0 && !line.lost; left = end - platform::MonotonicMs())
    WaitAndRead(static_cast<int>(left));
}

void HangUp() {
  if (line.lost) {
    // Nothing reaches the server now: the call may still stand.
    line.hangUpFailed = true;
    return;
  }
  line.dtrOffConfirmed = false;
  Queue(kSetControl, kDtrOff);
  Flush();
  PassReading(kHangUpMs);
  // The server confirms the drop, or DCD falls; a confirmation still on
  // its way is waited for, a bounded time.
  const int64_t end = platform::MonotonicMs() + line.answerMs;
  while (!line.lost && !line.dtrOffConfirmed && line.dcd && platform::MonotonicMs() < end) WaitAndRead(50);
  if (!line.dtrOffConfirmed && line.dcd) {
    line.hangUpFailed = true;
    if (!line.lost) Say("cannot hang up: the server did not confirm that DTR dropped");
    return;
  }
  Queue(kSetControl, kDtrOn);
  Flush();
}

bool KeyReady(int waitMs) {
  if (!line.input.empty()) return true;
  if (line.lost) return NoKeyOnLostLine(waitMs);
  ReadAvailable();
  if (line.input.empty() && waitMs > 0) WaitAndRead(waitMs);
  CheckAnswering();
  return !line.input.empty();
}

uint8_t ReadKey() { return NextKey(line.input, ReadAvailable); }

void Send(const uint8_t* bytes, size_t n) {
  if (line.lost) return;
  TelnetCodec::Escape(std::string(reinterpret_cast<const char*>(bytes), n), line.out);
  if (line.out.size() >= kCollectBytes) Flush();
}

void Close() { Flush(); }

void PurgeInput() {
  if (!line.lost) {
    ReadAvailable();
    Queue(kPurgeData, kPurgeReceived);
    if (line.purgeAnswered) line.purgeUntilMs = platform::MonotonicMs() + line.answerMs / 5;
  }
  line.input.clear();
}

bool OutputEmpty() { return line.lost || NothingQueued(!line.out.empty(), &platform::sockets::QueuedOutput, line.fd); }

// What was sent reaches the server, a bounded wait.
void Drain() {
  Flush();
  int64_t deadline = StallDeadline(line.stalledWriteMs);
  int queued = 0;
  while (!line.lost && platform::sockets::QueuedOutput(line.fd, queued) == 0 && queued > 0) {
    deadline = StallDeadline(line.stalledWriteMs, deadline);
    if (platform::MonotonicMs() >= deadline) {
      Lose(Stalled());
      return;
    }
    platform::SleepMs(5);
  }
}

void Shutdown() {
  platform::sockets::Close(line.fd);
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

// Reads until `done` or `ms` have passed; false when the line was lost.
template <typename Done>
bool WaitUntil(Done done, int64_t ms) {
  const int64_t end = platform::MonotonicMs() + ms;
  while (!line.lost && !done()) {
    int64_t left = end - platform::MonotonicMs();
    if (left <= 0) break;
    Flush();  // option answers go back at once
    WaitAndRead(static_cast<int>(left < 50 ? left : 50));
  }
  return !line.lost;
}

std::string NoModemLines(const std::string& why) {
  return "the server " + why + ": a line without modem lines, on which callbacks cannot be verified";
}

// The check asks what the port has before anything is set: a value of 0
// asks a setting's current value, SET-CONTROL 0 the flow control.
void AskFound() {
  for (uint8_t command : {kSetDataSize, kSetParity, kSetStopSize, kSetControl}) {
    Queue(command, uint8_t{0});
    ++line.questions[command];
  }
  Queue(kSetBaudRate, BigEndian(0));
  ++line.questions[kSetBaudRate];
}

// The settings found, to be set again, and how many; empty when none was
// learnt.
std::string FoundSettings(int& count) {
  const std::string before = line.out;
  line.out.clear();
  count = 0;
  for (uint8_t command : {kSetDataSize, kSetParity, kSetStopSize, kSetControl, kSetBaudRate}) {
    const std::string& value = line.found[command];
    const bool flow = command == kSetControl && value.size() == 1 &&
                      (value[0] == kNoFlowControl || value[0] == kSoftwareFlow || value[0] == kHardwareFlow);
    if (!(command == kSetControl ? flow : !value.empty() && FromBigEndian(value) != 0)) continue;
    Queue(command, value);
    ++count;
  }
  std::string settings = line.out;
  line.out = before;
  return settings;
}

// The option agreed on, the port at 8N1 with DTR and RTS up, and DCD known.
bool Negotiate(std::string& reason) {
  line.out += line.codec.Offer();
  auto answered = [] { return line.codec.Ours(kComPort) != TelnetCodec::Opt::WantYes; };
  if (!WaitUntil(answered, kNegotiateMs)) return false;
  if (line.codec.Ours(kComPort) == TelnetCodec::Opt::WantYes) {
    reason = NoModemLines("did not answer the offer of COM-PORT-OPTION (RFC 2217) within " +
                          std::to_string(kNegotiateMs / 1000) + " s");
    return false;
  }
  if (line.codec.Ours(kComPort) != TelnetCodec::Opt::Yes) {
    reason = NoModemLines("does not speak COM-PORT-OPTION (RFC 2217)");
    return false;
  }
  if (line.learning) AskFound();
  Queue(kSetDataSize, 8);
  Queue(kSetParity, kParityNone);
  Queue(kSetStopSize, kOneStopBit);
  Queue(kSetModemStateMask, kDcd | kDcdChanged);
  // A modem with DTR down answers nothing the door sends it.
  Queue(kSetControl, kDtrOn);
  Queue(kSetControl, kRtsOn);
  auto settled = [] {
    bool asked = false;
    for (int q : line.questions) asked = asked || q > 0;
    return line.dcdKnown && line.settingsAnswered >= 3 && !asked;
  };
  if (!WaitUntil(settled, kNotifyMs)) return false;
  if (!line.dcdKnown) {
    Queue(kNotifyModemState, "");
    if (!WaitUntil([] { return line.dcdKnown; }, 2 * kNotifyMs)) return false;
  }
  if (!line.dcdKnown) {
    reason = NoModemLines("does not report DCD");
    return false;
  }
  if (!line.settingsFault.empty()) {
    reason = line.settingsFault;
    return false;
  }
  return true;
}

// The connection made and the line set up; `learning`: the check's, which
// first asks what the port has.
bool Connect(const LineConfig& config, bool learning, std::string& reason) {
  Shutdown();
  const bool bare = config.address.find(':') == std::string::npos;
  line.name = (bare ? config.address : "[" + config.address + "]") + ":" + std::to_string(config.port);
  line.stalledWriteMs = config.stalledWriteMs;
  line.answerMs = config.answerMs;
  line.learning = learning;
  if (!platform::sockets::Connect(config.address, config.port, kConnectMs, line.fd, reason)) {
    Shutdown();
    return false;
  }
  line.heardMs = platform::MonotonicMs();
  if (!Negotiate(reason) || line.lost) {
    if (line.lost) reason = line.lostWhy;
    Shutdown();
    return false;
  }
  line.installed = true;
  return true;
}

// At an ending signal in the middle of the check, as at its end; never in
// the middle of a command half sent.
void PutFoundBackAtSignal() {
  if (line.fd >= 0 && line.out.empty() && !line.putBack.empty())
    (void)platform::sockets::Send(line.fd, line.putBack.data(), line.putBack.size());
}

}  // namespace

bool Setup(const LineConfig& config, std::string& reason) { return Connect(config, false, reason); }

const LineOps& Ops() { return kOps; }

bool BeginModemCheck(const std::string& host, uint16_t port, int16_t speedCode, int16_t fixedSpeed, uint32_t& speed,
                     std::string& reason) {
  LineConfig config;
  config.kind = LineConfig::Kind::Rfc2217;
  config.address = host;
  config.port = port;
  if (!Connect(config, true, reason)) return false;
  line.putBack = FoundSettings(line.putBackCount);
  platform::endsignals::Arm(&PutFoundBackAtSignal);
  Open(0, speedCode, 0, fixedSpeed);
  // The server's answer says what the port runs at; a speed code that
  // names none asks for the speed it has.
  if (line.askedBaud == 0) Queue(kSetBaudRate, BigEndian(0));
  line.baud = 0;
  WaitUntil([] { return line.baud != 0; }, kNotifyMs);
  speed = line.baud;
  return true;
}

void EndModemCheck() {
  platform::endsignals::Disarm(&PutFoundBackAtSignal);
  if (line.fd >= 0 && !line.lost) {
    // The settings found go back as they were, said nothing of.
    line.askedBaud = 0;
    const std::string& flow = line.found[kSetControl];
    if (flow.size() == 1) line.askedFlow = static_cast<uint8_t>(flow[0]);
    const int expected = line.answers + line.putBackCount;
    line.out += line.putBack;
    WaitUntil([expected] { return line.answers >= expected; }, kNotifyMs);
  }
  Shutdown();
}

}  // namespace hostcomm::rfc2217line
