// Packed dates of the host's files, day numbers for comparing them, the date
// text of log lines, and the rule that turns a preset's day count into an
// expiry date. Both programs use this one expiry rule. Nothing here reads
// the clock or the configuration: today's date and the date format are
// passed in (host/today.h reads the clock).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "util/shortstr.h"

namespace util {

// Year byte (year modulo 100 from the clock; computed dates may carry 100
// and more), month, day. All zero: no date.
struct PackedDate {
  uint8_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  friend bool operator==(const PackedDate&, const PackedDate&) = default;
};
// The bytes a packed date takes in a record.
inline constexpr size_t kPackedDateSize = 3;

struct HourMinute {
  uint8_t hour;
  uint8_t minute;
};

// " 5-07-93" for date format 0, " 7/05/93" for any other (the
// configuration's date-format byte).
ShortStr DateText(PackedDate date, uint8_t dateFormat);

// Days from 1 January 1987 (day 1). A year byte from 1 to 86 is read as
// 2001 to 2086; the empty date gives 0.
int32_t DayNumber(PackedDate date);
int32_t DayDifference(PackedDate first, PackedDate second);

// The expiry date of a preset of this many days taken on the given day;
// a count of 0 gives the empty date (no expiry).
PackedDate ExpiryDateFrom(PackedDate today, int16_t days);

}  // namespace util
