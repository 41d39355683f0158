// Tick waits on an injected clock: the local time moves on by a chosen step
// at every look, and giving the time slice away is counted instead of slept,
// so each wait's units, edge and end are checked exactly and at once.
#include "host/tickdelay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/clock.h"
#include "platform/multitasker.h"
#include "platform/sys.h"

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kHundredth = 10 * kMs;
constexpr double kTickNs = platform::kTickSeconds * 1e9;

// Local time in nanoseconds since the epoch, shown as UTC.
struct FakeClock {
  int64_t now = 0;
  int64_t step = kMs;
  int hold = 0;                 // looks that see the same time before it moves
  std::vector<int64_t> script;  // times for the first looks, then `step` on
  size_t scripted = 0;
  std::vector<int64_t> looks;  // the time each look saw
  int releases = 0;
  int polls = 0;
  size_t looksAtFirstRelease = 0;
};
FakeClock clock_;

int FakeNow(struct tm* out, long* nsec) {
  FakeClock& c = clock_;
  if (c.scripted < c.script.size()) c.now = c.script[c.scripted++];
  int64_t seen = c.now;
  c.looks.push_back(seen);
  if (c.scripted >= c.script.size()) {
    if (c.hold > 0)
      --c.hold;
    else
      c.now += c.step;
  }
  time_t s = static_cast<time_t>(seen / 1'000'000'000);
  ::gmtime_r(&s, out);
  *nsec = static_cast<long>(seen % 1'000'000'000);
  return 0;
}

int FakeSleep(const struct timespec* req, struct timespec*) {
  FakeClock& c = clock_;
  if (req->tv_nsec == platform::kTimeSliceNanoseconds) {
    if (c.releases++ == 0) c.looksAtFirstRelease = c.looks.size();
  } else {
    ++c.polls;
  }
  return 0;
}

// 22 December 2026 at the given local time.
int64_t At(int h, int m, int s, int64_t ns = 0) {
  constexpr int64_t kDay = 1797897600;  // 2026-12-22 00:00:00 UTC
  return (kDay + h * 3600 + m * 60 + s) * 1'000'000'000 + ns;
}

class TickDelayTest : public ::testing::Test {
 protected:
  TickDelayTest() : table_(FakeTable()) {
    clock_ = FakeClock{};
    host::TickDelayStartup();
  }
  ~TickDelayTest() override { host::DelayMethod = host::kDosTime; }

  static platform::sys::Table FakeTable() {
    platform::sys::Table t = platform::sys::Defaults();
    t.local_now = FakeNow;
    t.nanosleep = FakeSleep;
    return t;
  }

  // From the look that saw the clock's first change (the edge) to the last.
  static int64_t SinceEdge(uint8_t method) {
    const std::vector<int64_t>& l = clock_.looks;
    size_t edge = 1;
    while (edge < l.size() && ClockValue(method, l[edge]) == ClockValue(method, l[0])) ++edge;
    return edge < l.size() ? l.back() - l[edge] : -1;
  }
  // What the method's clock shows at a time: hundredths or ticks of the day.
  static int64_t ClockValue(uint8_t method, int64_t t) {
    if (method == host::kDosTime) return t % 1'000'000'000 / kHundredth;
    return static_cast<int64_t>(static_cast<double>(t % (86400 * 1'000'000'000LL)) / kTickNs);
  }

  platform::sys::ScopedTable table_;
};

TEST_F(TickDelayTest, StartUpChoosesTheDosTime) {
  host::DelayMethod = host::kBiosTickCount;
  host::TickDelayStartup();
  EXPECT_EQ(host::DelayMethod, host::kDosTime);
}

// The DOS time counts 5.5 hundredths a tick, the half of an odd count
// dropped; starting at .37 the longer waits pass 99 to 0 on the way. A count
// past 5957 ticks waits in full instead of wrapping in 16 bits.
TEST_F(TickDelayTest, DosTimeWaitsItsHundredthsAfterTheEdge) {
  struct Case {
    int16_t ticks;
    int hundredths;
  };
  for (Case c : {Case{1, 5}, Case{9, 49}, Case{10, 55}, Case{65, 357}, Case{100, 550}, Case{6000, 33000}}) {
    clock_ = FakeClock{};
    clock_.now = At(12, 0, 0, 37 * kHundredth);
    clock_.step = kHundredth;
    host::DelayMethod = host::kDosTime;
    host::TickDelay(c.ticks);
    EXPECT_EQ(SinceEdge(host::kDosTime), c.hundredths * kHundredth) << c.ticks << " ticks";
    EXPECT_EQ(clock_.releases, c.hundredths) << "one release per look after the edge";
  }
}

TEST_F(TickDelayTest, DosTimeCountsHundredthsPastTheSecond) {
  // 97 to 3 is 6 hundredths: a 2-tick wait (11) then needs 5 more.
  clock_.script = {At(8, 0, 0, 96 * kHundredth), At(8, 0, 0, 97 * kHundredth), At(8, 0, 1, 3 * kHundredth)};
  clock_.now = clock_.script.back();
  clock_.step = kHundredth;
  host::DelayMethod = host::kDosTime;
  host::TickDelay(2);
  EXPECT_EQ(clock_.releases, 6);
  EXPECT_EQ(clock_.looks.back(), At(8, 0, 1, 8 * kHundredth));
}

// Across a whole number of ticks the clock is looked at every millisecond;
// the wait ends within that millisecond of the n-th tick after the edge.
TEST_F(TickDelayTest, TickClocksWaitTheirTicksAfterTheEdge) {
  for (uint8_t method : {host::kClockServices, host::kBiosTickCount}) {
    for (int16_t ticks : {int16_t{1}, int16_t{9}, int16_t{100}}) {
      clock_ = FakeClock{};
      clock_.now = At(15, 30, 0, 123 * kMs);
      host::DelayMethod = method;
      host::TickDelay(ticks);
      double waited = static_cast<double>(SinceEdge(method));
      EXPECT_NEAR(waited, ticks * kTickNs, 1.0 * kMs) << "method " << int(method) << ", " << ticks << " ticks";
      EXPECT_GT(clock_.polls, 0) << "the edge is waited for without giving the slice away";
    }
  }
}

// A count of 0 or less still waits for one edge and gives the slice away
// once, after the edge, on every clock.
TEST_F(TickDelayTest, NoTicksStillWaitForOneEdgeAndReleaseOnce) {
  for (uint8_t method : {host::kClockServices, host::kDosTime, host::kBiosTickCount}) {
    for (int16_t ticks : {int16_t{0}, int16_t{-1}, int16_t{-32768}}) {
      clock_ = FakeClock{};
      clock_.now = At(10, 0, 0);
      clock_.step = 60 * kMs;  // each move passes a tick and a hundredth
      clock_.hold = 3;
      host::DelayMethod = method;
      host::TickDelay(ticks);
      // Four looks at the same time, the edge, one look after the release.
      EXPECT_EQ(clock_.looks.size(), 6u) << "method " << int(method) << ", " << ticks;
      EXPECT_EQ(clock_.releases, 1);
      EXPECT_EQ(clock_.looksAtFirstRelease, 5u);
    }
  }
}

TEST_F(TickDelayTest, AnUnknownMethodDoesNotWait) {
  for (uint8_t method : {uint8_t{3}, uint8_t{4}, uint8_t{255}}) {
    clock_ = FakeClock{};
    host::DelayMethod = method;
    host::TickDelay(100);
    EXPECT_TRUE(clock_.looks.empty());
    EXPECT_EQ(clock_.releases + clock_.polls, 0);
  }
}

// The BIOS count and the clock services' count start again from 0 at local
// midnight (and the services' low word wraps every 65536 ticks): such a wait
// still ends after its ticks and never later than one that crosses nothing.
TEST_F(TickDelayTest, WaitsAcrossMidnightAndTheLowWordWrapEndOnTime) {
  struct Case {
    uint8_t method;
    int64_t start;
  };
  const int64_t beforeMidnight = At(23, 59, 57);
  const int64_t beforeWrap = static_cast<int64_t>(65530 * kTickNs) + At(0, 0, 0);
  for (Case c : {Case{host::kBiosTickCount, beforeMidnight}, Case{host::kClockServices, beforeMidnight},
                 Case{host::kClockServices, beforeWrap}}) {
    for (int64_t step : {kMs, 10 * kMs}) {
      clock_ = FakeClock{};
      clock_.now = c.start;
      clock_.step = step;
      host::DelayMethod = c.method;
      host::TickDelay(100);
      double waited = static_cast<double>(SinceEdge(c.method));
      EXPECT_LE(waited, 100 * kTickNs + static_cast<double>(step)) << "method " << int(c.method) << ", step " << step;
      EXPECT_GE(waited, 99 * kTickNs) << "method " << int(c.method) << ", step " << step;
      EXPECT_GT(clock_.looks.back(), c.start + static_cast<int64_t>(3 * 1e9)) << "the crossing was passed";
    }
  }
}

}  // namespace
