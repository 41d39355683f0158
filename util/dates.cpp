// The date text of log lines, day numbers and the expiry rule. Day numbers
// are real calendar days; the expiry rule counts 30-day months, as the host
// has always done, so its day 0 reads as the last day of the month before.
#include "util/dates.h"

#include <cstdio>

#include "util/text.h"

namespace util {
namespace {

// Days before each month of a common year; entry k - 1 belongs to month k.
constexpr int32_t kCumDays[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// The month or day right-aligned in two characters, wider values in full.
ShortStr TwoWide(uint8_t value) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%2u", static_cast<unsigned>(value));
  return ShortStr(255, buf);
}

}  // namespace

ShortStr DateText(PackedDate date, uint8_t dateFormat) {
  ShortStr month = TwoWide(date.month);
  ShortStr day = TwoWide(date.day);
  ShortStr year = TwoWide(date.year);
  ShortStr out;
  if (dateFormat == 0) {
    ZeroFill(day);
    out = month.View();
    out.Append("-");
    out.Append(day.View());
    out.Append("-");
  } else {
    ZeroFill(month);
    out = day.View();
    out.Append("/");
    out.Append(month.View());
    out.Append("/");
  }
  ZeroFill(year);
  out.Append(year.View());
  return out;
}

// The clock's year byte is the year modulo 100, so a small byte is a year
// of this century: read 1 to 86 as 2001 to 2086 and a byte 0 that carries a
// month as 2000, or every date after 1999 would count as day 0 and never
// expire. Bytes of 87 and more (1987 on, and computed dates past 1999) are
// taken as they stand.
int32_t DayNumber(PackedDate date) {
  int32_t year = date.year;
  if (year == 0) {
    if (date.month == 0) return 0;
    year = 100;
  } else if (year < 87) {
    year += 100;
  }
  // Months outside 1 to 12 never come from the clock or the expiry rule;
  // a damaged record's month is clamped so that the table is never left.
  int32_t m = date.month < 1 ? 1 : (date.month > 12 ? 12 : date.month);
  int32_t y = year - 87;
  return 365 * y + kCumDays[m - 1] + date.day + (12 * y + m + 33) / 48;
}

int32_t DayDifference(PackedDate first, PackedDate second) { return DayNumber(first) - DayNumber(second); }

PackedDate ExpiryDateFrom(PackedDate today, int16_t days) {
  PackedDate d = today;
  // The counter is wider than the day count, so that the largest count ends.
  for (int32_t i = 0; days >= i; ++i) {
    ++d.day;
    if (d.day >= 30) {
      d.day = 0;
      ++d.month;
    }
    if (d.month >= 13) {
      d.year = static_cast<uint8_t>(d.year + 1);
      d.month = 1;
    }
  }
  if (days == 0) return PackedDate{};
  return d;
}

}  // namespace util
