// Clocks derived from the system's local time. Nothing here keeps time of
// its own except the last date the clock services saw, which their midnight
// indicator is made from.
#include "platform/clock.h"

#include <ctime>

#include "platform/sys.h"

namespace platform {
namespace {

struct Now {
  struct tm tm;
  long nsec;
};

// A clock that cannot be read stands still at its last reading (the
// first of all is midnight of 1 January 1970): a wait then lasts a look
// longer, and no date jumps.
constexpr Now Epoch() {
  Now n{};
  n.tm.tm_mday = 1;
  n.tm.tm_year = 70;
  return n;
}
constinit Now lastNow = Epoch();
constinit int64_t lastMonotonicMs = 0;

Now ReadNow() {
  Now now{};
  if (sys::LocalNow(&now.tm, &now.nsec) != 0) return lastNow;
  lastNow = now;
  return now;
}

uint32_t TicksOf(const Now& now) {
  double seconds = now.tm.tm_hour * 3600.0 + now.tm.tm_min * 60.0 + now.tm.tm_sec + static_cast<double>(now.nsec) / 1e9;
  return static_cast<uint32_t>(seconds / kTickSeconds);
}

bool haveLastDate = false;
int lastYear = 0, lastYday = 0;

}  // namespace

Date GetDate() {
  Now now = ReadNow();
  return {static_cast<uint16_t>(now.tm.tm_year + 1900), static_cast<uint8_t>(now.tm.tm_mon + 1),
          static_cast<uint8_t>(now.tm.tm_mday)};
}

Time GetTime() {
  Now now = ReadNow();
  return {static_cast<uint8_t>(now.tm.tm_hour), static_cast<uint8_t>(now.tm.tm_min),
          static_cast<uint8_t>(now.tm.tm_sec), static_cast<uint8_t>(now.nsec / 10000000)};
}

uint32_t BiosTickCount() { return TicksOf(ReadNow()); }

ClockServicesReading ReadClockServices() {
  Now now = ReadNow();
  uint32_t ticks = TicksOf(now);
  // Midnight has passed when the date moved on since the previous reading;
  // like the BIOS flag, it is reported once.
  bool passed = haveLastDate && (now.tm.tm_year != lastYear || now.tm.tm_yday != lastYday);
  haveLastDate = true;
  lastYear = now.tm.tm_year;
  lastYday = now.tm.tm_yday;
  return {static_cast<uint16_t>(ticks >> 16), static_cast<uint16_t>(ticks), static_cast<uint8_t>(passed ? 1 : 0)};
}

int64_t MonotonicMs() {
  timespec ts{};
  if (sys::MonotonicNow(&ts) != 0) return lastMonotonicMs;
  lastMonotonicMs = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  return lastMonotonicMs;
}

}  // namespace platform
