// The clock's year is kept modulo 100, as the host's files store it.
#include "host/today.h"

#include "platform/clock.h"

namespace host {

util::PackedDate TodayPacked() {
  platform::Date d = platform::GetDate();
  return util::PackedDate{static_cast<uint8_t>(d.year % 100), d.month, d.day};
}

util::HourMinute NowHourMinute() {
  platform::Time t = platform::GetTime();
  return util::HourMinute{t.hour, t.minute};
}

util::PackedDate ComputeExpiryDate(int16_t days) { return util::ExpiryDateFrom(TodayPacked(), days); }

}  // namespace host
