// Tick waits on three clocks: the clock services' low tick word, the DOS
// hundredths of a second and the BIOS tick count. Each waits for the clock's
// next change first and counts from that edge; then it gives the processor
// away between looks at the clock. The edge wait releases no time slice, but
// pauses a millisecond between looks: spinning there would keep a processor
// busy for up to a whole tick of every wait. The wait is counted in clock
// steps from the edge's value, so seeing the edge a little late costs none.
#include "host/tickdelay.h"

#include "platform/clock.h"
#include "platform/multitasker.h"

namespace host {

uint8_t DelayMethod = kDosTime;

void TickDelayStartup() { DelayMethod = kDosTime; }

// The host's release table (the multitaskers' calls, the multiplex idle call
// and the DOS idle call) comes down to one call here, which cannot fail.
void ReleaseTimeSlice() { platform::GiveAwayTimeSlice(); }

namespace {

// The tick count runs from 0 to 1573042, the tick that midnight cuts short.
constexpr uint32_t kTicksPerDay = static_cast<uint32_t>(86400.0 / platform::kTickSeconds) + 1;
static_assert(kTicksPerDay == 1573043);

void ClockServicesDelay(int16_t ticks) {
  uint16_t first = platform::ReadClockServices().dx;
  uint16_t last;
  do {
    platform::PauseForClock();
    last = platform::ReadClockServices().dx;
  } while (last == first);
  // Counted in 32 bits so a large step can not wrap the count back up.
  int32_t left = ticks;
  do {
    ReleaseTimeSlice();
    platform::ClockServicesReading now = platform::ReadClockServices();
    uint16_t n = now.dx;
    if (n >= last) {
      left -= n - last;
    } else if (now.midnight) {
      // The count restarted at midnight: the ticks left in the day after the
      // last reading, then n; taken modulo the low word, the day's length
      // tells them whatever the high word was.
      left -= static_cast<uint16_t>(n + (kTicksPerDay & 0xFFFF) - last);
    } else {
      left -= n + 65536 - last;  // the low word wrapped
    }
    last = n;
  } while (left > 0);
}

void DosTimeDelay(int16_t ticks) {
  // 5.5 hundredths a tick, the half of an odd count dropped. Counted in 32
  // bits: in 16, a count past 5957 ticks would wrap to no wait at all, and a
  // negative one below -5957 to minutes of waiting.
  int32_t left = ticks / 2 + 5 * ticks;
  uint8_t first = platform::GetTime().hundredths;
  uint8_t last;
  do {
    platform::PauseForClock();
    last = platform::GetTime().hundredths;
  } while (last == first);
  do {
    ReleaseTimeSlice();
    uint8_t n = platform::GetTime().hundredths;
    int step = n >= last ? n - last : (100 - last) + n;
    left -= step;
    last = n;
  } while (left > 0);
}

void BiosTickDelay(int16_t ticks) {
  uint32_t first = platform::BiosTickCount();
  uint32_t last;
  do {
    platform::PauseForClock();
    last = platform::BiosTickCount();
  } while (last == first);
  // The count starts again from 0 at midnight; counting the ticks that
  // passed, instead of comparing with a target, lets such a wait end on time.
  // A smaller reading counts the rest of the day after the last one and then
  // the new count: a clock set back ends the wait early, never late.
  int32_t passed = 0;
  do {
    ReleaseTimeSlice();
    uint32_t now = platform::BiosTickCount();
    passed += static_cast<int32_t>(now >= last ? now - last : kTicksPerDay - last + now);
    last = now;
  } while (passed < ticks);
}

}  // namespace

void TickDelay(int16_t ticks) {
  switch (DelayMethod) {
    case kClockServices: ClockServicesDelay(ticks); break;
    case kDosTime: DosTimeDelay(ticks); break;
    case kBiosTickCount: BiosTickDelay(ticks); break;
    default: break;  // an unknown method does not wait
  }
}

}  // namespace host
