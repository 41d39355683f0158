// A clock on which waits cost nothing, for the door's tests and the whole
// runs alike, put in place through the platform's system-call table.
#pragma once

#include <time.h>

#include "platform/sys.h"

namespace test {

// A clock for the tick waits and the monotonic clock alike: noon of 7 May
// 1993, 10 ms later at every look, and sleeps that return at once, so a wait of many ticks costs no
// real time and ClockMs() tells how long it lasted.
inline long long& ClockLooks() {
  static long long looks = 0;
  return looks;
}
inline long long ClockMs() { return 12LL * 3600 * 1000 + 10 * ClockLooks(); }
inline int SteppingNow(struct tm* out, long* nsec) {
  long long ms = ClockMs();
  ++ClockLooks();
  *out = {};
  out->tm_year = 93;
  out->tm_mon = 4;
  out->tm_mday = 7;
  out->tm_hour = static_cast<int>(ms / 3'600'000);
  out->tm_min = static_cast<int>(ms / 60'000 % 60);
  out->tm_sec = static_cast<int>(ms / 1000 % 60);
  *nsec = static_cast<long>(ms % 1000 * 1'000'000);
  return 0;
}
inline int SteppingMonotonic(struct timespec* out) {
  long long ms = ClockMs();
  ++ClockLooks();
  out->tv_sec = static_cast<time_t>(ms / 1000);
  out->tv_nsec = static_cast<long>(ms % 1000 * 1'000'000);
  return 0;
}
inline int NoSleep(const struct timespec*, struct timespec*) { return 0; }
inline platform::sys::Table FastClock() {
  platform::sys::Table t = platform::sys::Current();
  t.local_now = &SteppingNow;
  t.monotonic_now = &SteppingMonotonic;
  t.nanosleep = &NoSleep;
  return t;
}

}  // namespace test
