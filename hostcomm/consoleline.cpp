// Keys are read in runs and handed to a simulated pair of Hayes modems (the
// telnet line's), the keyboard in the caller's place; a run read while the
// door asks about the carrier is kept for its next key question, so asking
// never loses a key. The end of input is a carrier loss that lasts. Output
// to the caller goes nowhere: the console already shows it. The door's
// escape and hang-up command or its HangUp put the line on hook, and the
// next dial rings the keyboard's modem, which answers at once: a try-out
// goes through the callback as a modem would, the modem's answers
// included, and the console says once that the modem is only played.
#include "hostcomm/consoleline.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "hostcomm/line.h"
#include "hostcomm/modem.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"

namespace hostcomm::consoleline {
namespace {

constexpr size_t kMaxQueued = 4096;
// One clock tick, from the dial command to the connection.
constexpr uint32_t kConnectMs = 55;

struct State {
  bool ended = false;
  std::optional<ModemPair> modem;
  std::deque<uint8_t> keys;  // for the door
  int64_t lastMs = 0;
  bool toldPlayed = false;
};

State line;

// The modems hear the time that has passed, and the door gets what its
// modem said; the sysop learns at the first hang-up that it is played.
void Move() {
  ModemPair& m = *line.modem;
  const int64_t now = platform::MonotonicMs();
  if (now > line.lastMs) m.Elapse(static_cast<uint32_t>(now - line.lastMs));
  line.lastMs = now;
  // Once the keyboard has gone nothing more comes, not even NO CARRIER.
  if (!line.ended) {
    for (char c : m.toDoor) line.keys.push_back(static_cast<uint8_t>(c));
  }
  m.toDoor.clear();
  m.toCaller.clear();
  if (!line.toldPlayed && !m.Carrier() && !line.ended) {
    line.toldPlayed = true;
    platform::console::EndLineIfNeeded();
    platform::console::WriteLine("Console line: no modem here; the hang-up and the callback are played.");
  }
}

// Reads what the keyboard has, waiting up to waitMs for it.
void Take(int waitMs) {
  if (line.ended || line.keys.size() >= kMaxQueued) return;
  uint8_t buf[256];
  int n = platform::keyboard::ReadKeys(buf, sizeof buf, waitMs);
  if (n < 0) {
    line.ended = true;
    line.modem->CallerGone();
  }
  for (int i = 0; i < n; ++i) line.modem->FromCaller(buf[i]);
  Move();
}

void Open(uint16_t, int16_t, uint16_t, int16_t) {}
void Close() {}

bool Carrier() {
  Take(0);
  return !line.ended && line.modem->Carrier();
}

void Flush() {}

void HangUp() {
  line.modem->DropDtr();
  Move();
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

// What the door sends goes to its modem: on line to the caller, whose
// screen is the console, in command mode as commands.
void Send(const uint8_t* bytes, size_t n) {
  Move();
  for (size_t i = 0; i < n; ++i) line.modem->FromDoor(bytes[i]);
  Move();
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

ModemSettings PlayedModem() {
  ModemSettings m;
  m.autoAnswer = true;
  m.connectText.clear();
  m.timing.firstRingMs = kConnectMs;
  return m;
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
  if (!platform::keyboard::Open(reason)) return false;
  line.modem.emplace(PlayedModem());
  line.modem->CallerConnected();
  line.lastMs = platform::MonotonicMs();
  return true;
}

const LineOps& Ops() { return kOps; }

}  // namespace hostcomm::consoleline
