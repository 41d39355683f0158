// Keys are read in runs into a small queue; a run read while the door asks
// about the carrier is kept for its next key question, so asking never
// loses a key. The end of input is a carrier loss that lasts. Output to the
// caller goes nowhere: the console already shows it.
#include "hostcomm/consoleline.h"

#include <cstdint>
#include <deque>

#include "platform/keyboard.h"

namespace hostcomm::consoleline {
namespace {

constexpr size_t kMaxQueued = 4096;

struct State {
  bool ended = false;
  std::deque<uint8_t> keys;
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
  return !line.ended;
}

void WriteCollected() {}

void HangUp() {}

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

void Send(const uint8_t*, size_t) {}

void PurgeInput() {
  for (;;) {
    line.keys.clear();
    Take(0);
    if (line.keys.empty()) return;
  }
}

bool OutputEmpty() { return true; }
void PurgeOutput() {}

void Shutdown() {
  platform::keyboard::Restore();
  line = State{};
}

constexpr LineOps kOps = {Open, Close, Carrier, HangUp, KeyReady, ReadKey, Send, PurgeInput,
                          OutputEmpty, PurgeOutput, Shutdown, WriteCollected};

}  // namespace

bool Setup(const LineConfig&, std::string& reason) {
  Shutdown();
  return platform::keyboard::Open(reason);
}

const LineOps& Ops() { return kOps; }

}  // namespace hostcomm::consoleline
