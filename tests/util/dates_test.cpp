// Dates, day numbers, the date text and the expiry rule, on dates given
// as values.
#include "util/dates.h"

#include <gtest/gtest.h>

namespace {

using util::PackedDate;

TEST(DatesTest, DayNumberWorkedValues) {
  struct Case {
    PackedDate date;
    int32_t expected;
  } cases[] = {
      {{0, 0, 0}, 0},
      {{87, 1, 1}, 1},
      {{87, 12, 31}, 365},
      {{88, 2, 29}, 425},
      {{88, 3, 1}, 426},
      {{99, 12, 31}, 4748},
      {{93, 6, 0}, 2343},
      {{93, 5, 31}, 2343},
      // A year byte from the clock after 1999 and the same year as the
      // expiry rule writes it count alike.
      {{0, 1, 1}, 4749},
      {{100, 1, 1}, 4749},
      {{1, 1, 1}, 4749 + 366},
      {{101, 1, 1}, 4749 + 366},
      // The last byte of this century's reading is 2086, not 1986: 99 years
      // of 365 days and 25 leap days after 1987.
      {{86, 1, 1}, 36161},
      {{186, 1, 1}, 36161},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::DayNumber(c.date), c.expected)
        << int(c.date.year) << "-" << int(c.date.month) << "-" << int(c.date.day);
  }
}

// Walks the calendar one real day at a time across the turn of the century
// and past today: consecutive days differ by exactly one, including 29
// February 2000 and 2024, and the year bytes the clock gives count on.
TEST(DatesTest, DayNumberCountsRealDaysAfter1999) {
  struct tm t {};
  t.tm_year = 1999 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 1;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  std::time_t when = timegm(&t);
  int32_t previous = -1;
  int leapDays = 0;
  for (int i = 0; i < 365 * 28; ++i, when += 86400) {
    struct tm day {};
    gmtime_r(&when, &day);
    PackedDate d{static_cast<uint8_t>((day.tm_year + 1900) % 100), static_cast<uint8_t>(day.tm_mon + 1),
                 static_cast<uint8_t>(day.tm_mday)};
    int32_t n = util::DayNumber(d);
    if (previous >= 0) {
      ASSERT_EQ(n, previous + 1) << day.tm_year + 1900 << "-" << day.tm_mon + 1 << "-" << day.tm_mday;
    }
    if (d.month == 2 && d.day == 29) ++leapDays;
    previous = n;
  }
  EXPECT_EQ(leapDays, 7);  // 2000, 2004, ..., 2024
  EXPECT_EQ(util::DayNumber({24, 3, 1}) - util::DayNumber({24, 2, 28}), 2);
  EXPECT_EQ(util::DayNumber({0, 3, 1}) - util::DayNumber({0, 2, 28}), 2);
}

TEST(DatesTest, DayNumberHandlesComputedYearBytesWithoutWrapping) {
  // The largest year byte the clock's bytes can stand for, and the largest
  // a stored date can carry.
  EXPECT_EQ(util::DayNumber({186, 12, 31}) - util::DayNumber({186, 1, 1}), 364);
  EXPECT_GT(util::DayNumber({255, 12, 31}), util::DayNumber({186, 12, 31}));
  EXPECT_GT(util::DayNumber({255, 12, 31}), 32767);
  // A damaged month neither crashes nor leaves the table.
  EXPECT_EQ(util::DayNumber({93, 0, 1}), util::DayNumber({93, 1, 1}));
  EXPECT_EQ(util::DayNumber({93, 200, 1}), util::DayNumber({93, 12, 1}));
}

TEST(DatesTest, DayDifferenceIsPositiveOncePassed) {
  EXPECT_EQ(util::DayDifference({26, 3, 15}, {26, 3, 14}), 1);
  EXPECT_EQ(util::DayDifference({26, 3, 15}, {26, 3, 15}), 0);
  EXPECT_EQ(util::DayDifference({26, 3, 15}, {26, 3, 16}), -1);
  EXPECT_EQ(util::DayDifference({0, 1, 1}, {99, 12, 31}), 1);
  EXPECT_EQ(util::DayDifference({26, 3, 15}, {99, 12, 31}), util::DayNumber({26, 3, 15}) - 4748);
  // An expiry the rule wrote as year byte 126 is the clock's 26.
  EXPECT_EQ(util::DayDifference({26, 3, 15}, {126, 3, 15}), 0);
}

TEST(DatesTest, ExpiryRuleCountsThirtyDayMonths) {
  struct Case {
    PackedDate today;
    int16_t days;
    PackedDate expected;
  } cases[] = {
      {{93, 5, 7}, 30, {93, 6, 8}},  {{93, 5, 7}, 1, {93, 5, 9}},      {{93, 5, 7}, 365, {94, 5, 13}},
      {{93, 5, 7}, 0, {0, 0, 0}},    {{93, 5, 7}, -5, {93, 5, 7}},     {{93, 5, 28}, 1, {93, 6, 0}},
      {{93, 12, 31}, 1, {94, 1, 1}}, {{99, 12, 15}, 30, {100, 1, 16}}, {{26, 3, 15}, 30, {26, 4, 16}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::ExpiryDateFrom(c.today, c.days), c.expected)
        << int{c.today.year} << "-" << int{c.today.month} << "-" << int{c.today.day} << " + " << c.days;
  }
}

TEST(DatesTest, ExpiryRuleWrapsTheYearByteAndEnds) {
  // 32767 + 1 steps of 30-day months: about 91 years on, past year byte 255.
  PackedDate d = util::ExpiryDateFrom({26, 3, 15}, 32767);
  int32_t months = (15 + 32768) / 30;  // from day 15, month 3
  int32_t monthIndex = 2 + months;
  EXPECT_EQ(d.year, static_cast<uint8_t>(26 + monthIndex / 12));
  EXPECT_EQ(d.month, monthIndex % 12 + 1);
  EXPECT_EQ(d.day, (15 + 32768) % 30);
}

TEST(DatesTest, DateTextFollowsTheConfiguredFormat) {
  struct Case {
    uint8_t format;
    PackedDate date;
    const char* text;
  } cases[] = {
      {0, {93, 5, 7}, " 5-07-93"},    {1, {93, 5, 7}, " 7/05/93"},  {0, {99, 12, 31}, "12-31-99"},
      {1, {99, 12, 31}, "31/12/99"},  {0, {5, 1, 1}, " 1-01-05"},   {0, {0, 1, 1}, " 1-01-00"},
      {0, {100, 1, 16}, " 1-16-100"}, {7, {26, 3, 15}, "15/03/26"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::DateText(c.date, c.format).Str(), c.text);
}

}  // namespace
