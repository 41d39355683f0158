// The clocks on an injected local time: the date, the time's hundredths,
// the tick count since midnight and the clock services' split count with
// their midnight indicator.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>

#include "platform/sys.h"

namespace {

using namespace platform;

time_t fakeSeconds = 0;
long fakeNsec = 0;
int FakeNow(struct tm* out, long* nsec) {
  ::gmtime_r(&fakeSeconds, out);
  *nsec = fakeNsec;
  return 0;
}

// The fake local time: 22 December 2026 plus `days`, at h:m:s and nsec.
void SetNow(int days, int h, int m, int s, long nsec = 0) {
  constexpr time_t kDay = 1797897600;  // 2026-12-22 00:00:00 UTC
  fakeSeconds = kDay + days * 86400 + h * 3600 + m * 60 + s;
  fakeNsec = nsec;
}

class ClockTest : public ::testing::Test {
 protected:
  static sys::Table FakeTable() {
    sys::Table t = sys::Defaults();
    t.local_now = FakeNow;
    return t;
  }
  sys::ScopedTable table_{FakeTable()};
};

TEST_F(ClockTest, DateAndTimeComeFromTheLocalTime) {
  SetNow(10, 7, 8, 9, 999'999'999);  // 1 January 2027
  Date d = GetDate();
  EXPECT_EQ(d.year, 2027);
  EXPECT_EQ(d.month, 1);
  EXPECT_EQ(d.day, 1);
  Time t = GetTime();
  EXPECT_EQ(t.hour, 7);
  EXPECT_EQ(t.minute, 8);
  EXPECT_EQ(t.second, 9);
  EXPECT_EQ(t.hundredths, 99);
}

// Ticks of 65536/1193182 s counted from local midnight, and the same count
// split in CX (high word) and DX (low word) by the clock services.
TEST_F(ClockTest, TicksCountFromLocalMidnight) {
  struct Case {
    int h, m, s;
    long nsec;
    uint32_t ticks;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0},          {0, 0, 0, 54'925'401, 0},  // just short of the first tick
      {0, 0, 0, 54'925'402, 1}, {1, 0, 0, 0, 65543},       // past the first wrap of the low word
      {12, 0, 0, 0, 786521},    {23, 59, 59, 999'999'999, 1573042},
  };
  for (const Case& c : cases) {
    SetNow(0, c.h, c.m, c.s, c.nsec);
    EXPECT_EQ(BiosTickCount(), c.ticks) << c.h << ":" << c.m << ":" << c.s << "." << c.nsec;
    ClockServicesReading r = ReadClockServices();
    EXPECT_EQ(r.cx, c.ticks >> 16);
    EXPECT_EQ(r.dx, c.ticks & 0xFFFF);
  }
}

// Set once per change of the local date since the previous reading, however
// many days passed; BiosTickCount and the date do not take it away.
TEST_F(ClockTest, MidnightIndicatorIsReportedOnceAfterTheDateChanges) {
  SetNow(0, 23, 59, 59);
  ReadClockServices();  // whatever earlier readings left behind
  EXPECT_EQ(ReadClockServices().midnight, 0);
  SetNow(1, 0, 0, 1);
  BiosTickCount();
  GetDate();
  EXPECT_EQ(ReadClockServices().midnight, 1);
  EXPECT_EQ(ReadClockServices().midnight, 0);
  SetNow(3, 12, 0, 0);
  EXPECT_EQ(ReadClockServices().midnight, 1);
  EXPECT_EQ(ReadClockServices().midnight, 0);
}

// A clock that cannot be read stands at its last reading, whichever clock
// it is: no wait ends early and no date jumps.
TEST_F(ClockTest, AClockThatFailsStandsAtItsLastReading) {
  SetNow(5, 10, 20, 30);
  ASSERT_EQ(GetTime().minute, 20);
  int64_t before = MonotonicMs();
  SetNow(5, 10, 21, 0);
  {
    sys::ScopedFault fault({sys::Call::Clock, 1, EINVAL, true});
    EXPECT_EQ(GetTime().minute, 20);
    EXPECT_EQ(GetDate().day, 27);
    EXPECT_EQ(MonotonicMs(), before);
  }
  EXPECT_EQ(GetTime().minute, 21);
  EXPECT_GE(MonotonicMs(), before);
}

}  // namespace
