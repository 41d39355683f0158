// Clocks of the PC, from the system clock: the date, the time with
// hundredths, the BIOS tick count since local midnight (one tick is
// 65536/1193182 s, about 54.9 ms) and the clock services' reading with its
// midnight indicator. The program never sets the date: the system's clock
// moves it on by itself.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr double kTickSeconds = 65536.0 / 1193182.0;

struct Date {
  uint16_t year;  // full year, 1993
  uint8_t month;  // 1..12
  uint8_t day;    // 1..31
};

struct Time {
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t hundredths;
};

Date GetDate();
Time GetTime();

// Ticks since local midnight.
uint32_t BiosTickCount();

// The clock services' answer: the tick count split in CX (high) and DX
// (low), and AL = 1 when midnight has passed since the previous reading.
struct ClockServicesReading {
  uint16_t cx;
  uint16_t dx;
  uint8_t midnight;
};
ClockServicesReading ReadClockServices();

// Milliseconds on the monotonic clock, for waits bounded in real time
// whatever the delay method and whatever is done to the wall clock: the
// one reading of it that the door, the console and the lines share.
int64_t MonotonicMs();

}  // namespace platform
