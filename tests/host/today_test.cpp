// Today's date, the time of day and the expiry date counted from today, on
// a clock set through the platform seam.
#include "host/today.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/sys.h"

namespace {

struct tm g_now {};

int FakeLocalNow(struct tm* out, long* nsec) {
  *out = g_now;
  if (nsec) *nsec = 0;
  return 0;
}

// Sets the local clock to the given day at noon for the guard's lifetime.
class FakeClock {
 public:
  FakeClock(int year, int month, int day, int hour = 12, int minute = 0) : guard_(Patched()) {
    g_now = {};
    g_now.tm_year = year - 1900;
    g_now.tm_mon = month - 1;
    g_now.tm_mday = day;
    g_now.tm_hour = hour;
    g_now.tm_min = minute;
    g_now.tm_sec = 30;
    g_now.tm_isdst = -1;
  }

 private:
  static platform::sys::Table Patched() {
    platform::sys::Table t = platform::sys::Current();
    t.local_now = FakeLocalNow;
    return t;
  }
  platform::sys::ScopedTable guard_;
};

using util::PackedDate;

TEST(TodayTest, TodayAndTimeComeFromTheClock) {
  struct Case {
    int year, month, day;
    PackedDate packed;
  } cases[] = {
      {1993, 5, 7, {93, 5, 7}},
      {1999, 12, 31, {99, 12, 31}},
      {2000, 1, 1, {0, 1, 1}},
      {2026, 3, 15, {26, 3, 15}},
  };
  for (const auto& c : cases) {
    FakeClock clock(c.year, c.month, c.day, 23, 59);
    EXPECT_EQ(host::TodayPacked(), c.packed) << c.year;
    util::HourMinute hm = host::NowHourMinute();
    EXPECT_EQ(hm.hour, 23);
    EXPECT_EQ(hm.minute, 59);
  }
}

TEST(TodayTest, ExpiryCountsFromTodaysDate) {
  struct Case {
    int year, month, day;
    int16_t days;
  } cases[] = {{1993, 5, 7, 30}, {1999, 12, 15, 30}, {2026, 3, 15, 0}, {2026, 3, 15, 365}};
  for (const auto& c : cases) {
    FakeClock clock(c.year, c.month, c.day);
    EXPECT_EQ(host::ComputeExpiryDate(c.days), util::ExpiryDateFrom(host::TodayPacked(), c.days)) << c.year;
  }
  FakeClock clock(1999, 12, 15);
  EXPECT_EQ(host::ComputeExpiryDate(30), (PackedDate{100, 1, 16}));
}

}  // namespace
