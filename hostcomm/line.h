// The caller's line behind the service: one small table of operations that
// the serial line and the simulated telnet line each fill in, so the
// service's dispatch knows nothing of either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "platform/clock.h"
#include "platform/endsignals.h"

namespace hostcomm {

// carrier and purgeInput take what has arrived but never write: output the
// door has queued leaves only at flush, at the waits and when a run of
// kCollectBytes is full, so a purge never follows a prompt that has shown.
struct LineOps {
  void (*open)(uint16_t port, int16_t speedCode, uint16_t setting, int16_t fixedSpeed);
  void (*close)();
  bool (*carrier)();
  void (*hangUp)();
  // May wait up to waitMs for input before answering no.
  bool (*keyReady)(int waitMs);
  // A byte that keyReady announced; 0 when there is none.
  uint8_t (*readKey)();
  void (*send)(const uint8_t* bytes, size_t n);
  void (*purgeInput)();
  bool (*outputEmpty)();
  // Waits, bounded, until what was written has left the port: the door's
  // waits count from there (a modem's guard time after its escape does).
  void (*drain)();
  // Gives the line's resources back (tests set up several lines in turn).
  void (*shutdown)();
  // Output is collected; this writes what the line takes now (a serial
  // line waits for it as a send would). The service calls it where the
  // door waits.
  void (*flush)();
};

// Output collected by a line is written once this much is queued.
inline constexpr size_t kCollectBytes = 4096;
// How long the service answers a carrier question asked between two
// characters of output from its last look, so that a screen costs no look
// per character.
inline constexpr int64_t kCarrierLookMs = 10;

// Once the program has taken an ending signal, a write that takes nothing
// is waited for this long at most, whatever the line's stalled-write time:
// a port or a caller that takes nothing must not hold up the door's end.
inline constexpr uint32_t kEndingStallMs = 2000;
// The stalled-write time in force now.
inline uint32_t StallMs(uint32_t stalledWriteMs) {
  return platform::endsignals::Pending() != 0 && stalledWriteMs > kEndingStallMs ? kEndingStallMs : stalledWriteMs;
}
// The end of a stalled write's wait counted from now. Taken again at each
// pass of the wait and kept when smaller, it shortens a wait already under
// way once the signal has come, and changes nothing before.
inline int64_t StallDeadline(uint32_t stalledWriteMs, int64_t deadline = INT64_MAX) {
  const int64_t end = platform::MonotonicMs() + StallMs(stalledWriteMs);
  return end < deadline ? end : deadline;
}

// How a line names a call that failed when it says why it was lost.
inline std::string Failed(const char* call, int err) { return std::string(call) + " failed: " + std::strerror(err); }

// The lines that read ahead of the door (serial, serial server) keep what
// came in `input` and answer the door's questions about it alike.
// The next byte read, `readMore` asked first when none waits; 0 when none
// has come.
template <typename ReadMore>
uint8_t NextKey(std::deque<uint8_t>& input, ReadMore readMore) {
  if (input.empty()) readMore();
  if (input.empty()) return 0;
  uint8_t c = input.front();
  input.pop_front();
  return c;
}
// A key question on a lost line: nothing can arrive, and the wait keeps a
// loop around the question cheap. Always false.
bool NoKeyOnLostLine(int waitMs);
// Output has left when nothing is collected and the port's queue, asked by
// `queued` (0 or the errno), holds none. A queue that cannot be asked is
// taken as empty: the door's purge after this question then throws nothing
// away.
bool NothingQueued(bool collected, int (*queued)(int fd, int& bytes), int fd);

// What a line tells the sysop (a setting the port kept, a loss and its
// cause) is a line of the local console; while a sink is set it goes there
// instead: telver-check reports it among what it found.
using NoteSink = void (*)(const std::string& note);
void SetNoteSink(NoteSink sink);
void Tell(const std::string& note);

}  // namespace hostcomm
