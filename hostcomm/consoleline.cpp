// Keys are read in runs into a small queue; a run read while the door asks
// about the carrier is kept for its next key question, so asking never
// loses a key. The end of input is a carrier loss that lasts. Output to the
// caller goes nowhere: the console already shows it. HangUp puts the line on
// hook until the next dial command, which connects a tick later, so a
// try-out at the keyboard goes through the callback as a modem would.
#include "hostcomm/consoleline.h"

#include <cstdint>
#include <deque>
#include <string>

#include "hostcomm/line.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "util/text.h"

namespace hostcomm::consoleline {
namespace {

constexpr size_t kMaxQueued = 4096;
constexpr size_t kMaxCommandLine = 64;
// One clock tick, from the dial command to the connection.
constexpr int64_t kConnectMs = 55;

struct State {
  bool ended = false;
  std::deque<uint8_t> keys;
  bool onHook = false;
  bool dialled = false;
  int64_t connectAtMs = 0;
  std::string command;  // the line being sent while on hook
};

State line;

// Reads what the keyboard has, waiting up to waitMs for it.
void Take(int waitMs) {
  if (line.ended || line.keys.size() >= kMaxQueued) return;
  uint8_t buf[256];
  int n = platform::keyboard::ReadKeys(buf, sizeof buf, waitMs);
  if (n < 0) {
    line.ended = true;
    return;
  }
  line.keys.insert(line.keys.end(), buf, buf + n);
}

void Open(uint16_t, int16_t, uint16_t, int16_t) {}
void Close() {}

bool Carrier() {
  Take(0);
  if (line.onHook && line.dialled && platform::MonotonicMs() >= line.connectAtMs) line.onHook = false;
  return !line.ended && !line.onHook;
}

void Flush() {}

void HangUp() {
  line.onHook = true;
  line.dialled = false;
  line.command.clear();
}

bool KeyReady(int waitMs) {
  if (line.keys.empty()) Take(waitMs);
  return !line.keys.empty();
}

uint8_t ReadKey() {
  if (line.keys.empty()) return 0;
  uint8_t c = line.keys.front();
  line.keys.pop_front();
  return c;
}

// On hook, what the door sends is the modem's: a line that begins with ATD
// (any case, blanks ignored) dials.
void Send(const uint8_t* bytes, size_t n) {
  if (!line.onHook) return;
  for (size_t i = 0; i < n; ++i) {
    char c = static_cast<char>(bytes[i]);
    if (c == '\r') {
      if (line.command.starts_with("ATD") && !line.dialled) {
        line.dialled = true;
        line.connectAtMs = platform::MonotonicMs() + kConnectMs;
      }
      line.command.clear();
    } else if (c != ' ' && c != '\n' && line.command.size() < kMaxCommandLine) {
      line.command += static_cast<char>(util::UpperAscii(static_cast<uint8_t>(c)));
    }
  }
}

void PurgeInput() {
  for (;;) {
    line.keys.clear();
    Take(0);
    if (line.keys.empty()) return;
  }
}

bool OutputEmpty() { return true; }
void Drain() {}

void Shutdown() {
  platform::keyboard::Restore();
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

bool Setup(const LineConfig&, std::string& reason) {
  Shutdown();
  return platform::keyboard::Open(reason);
}

const LineOps& Ops() { return kOps; }

}  // namespace hostcomm::consoleline
