// telver.cfg in the lines a sysop may write, and telver.log: its line
// format, its creation, and a log that exists but takes no line.
#include "bbsdata/doorcfg.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/sys.h"
#include "tests/door/door_fixture.h"

namespace {

using doortest::DoorTest;
using DoorCfgTest = DoorTest;

// The index is the code of the line's first character, upper-cased, minus 64: "a" gives 65 - 64 =
// 1 and "1" gives 49 - 64 = -15. An empty line counts as code 0, hence -64, so the field has to be
// signed. A line that is exactly Z or z gives 0 instead of 26; with a blank after it, the line no
// longer matches and 26 comes out.
TEST_F(DoorCfgTest, PresetLetterTable) {
  struct {
    const char* line1;
    int16_t index;
  } cases[] = {
      {"a", 1}, {"A", 1},  {"l", 12},  {"L", 12}, {"M", 13},  {"z", 0},
      {"Z", 0}, {"AB", 1}, {"Z ", 26}, {"", -64}, {"1", -15}, {"abcdefgh", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("[") + c.line1 + "]");
    WriteFile("telver.cfg", std::string(c.line1) + "\r\nATDT\r\n+++\r\nATH0\r\nFALSE\r\n");
    bbsdata::ReadDoorConfig();
    EXPECT_EQ(bbsdata::DoorConfig.presetIndex, c.index);
  }
  // Checks what the last row left behind: "abcdefgh" is stored upper-cased and cut to five
  // characters. A row added after it would change this value.
  EXPECT_EQ(bbsdata::DoorConfig.presetLetter, "ABCDE");
}

// Blanks around the word and its case do not matter, but what remains must be exactly TRUE. A tab
// is not a blank here, and a missing line reads as off.
TEST_F(DoorCfgTest, ExcludeSettingTable) {
  struct {
    std::string tail;  // from line 5 on
    bool on;
  } cases[] = {
      {"true\r\n", true},    {"True", true}, {"  TRUE  \r\n", true}, {"TRUE.\r\n", false}, {"YES\r\n", false},
      {"\tTRUE\r\n", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    WriteFile("telver.cfg", "A\r\nATDT\r\n+++\r\nATH0\r\n" + c.tail);
    bbsdata::ReadDoorConfig();
    EXPECT_EQ(bbsdata::DoorConfig.excludeValidated, c.on);
  }
}

// Line 6, the board's area code: three digits between blanks, or none.
TEST_F(DoorCfgTest, AreaCodeTable) {
  struct {
    std::string line6;
    const char* code;
  } cases[] = {
      {"012\r\n", "012"}, {" 555 \r\n", "555"}, {"012", "012"}, {"0123\r\n", ""}, {"01\r\n", ""},
      {"01O\r\n", ""},    {"\t012\r\n", ""},    {"\r\n", ""},   {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line6);
    WriteFile("telver.cfg", "A\r\nATDT\r\n+++\r\nATH0\r\nTRUE\r\n" + c.line6);
    bbsdata::ReadDoorConfig();
    EXPECT_EQ(bbsdata::DoorConfig.areaCode, c.code);
    EXPECT_TRUE(bbsdata::DoorConfig.excludeValidated);
  }
  WriteFile("telver.cfg", "A\r\nATDT\r\n+++\r\nATH0\r\n");
  bbsdata::ReadDoorConfig();
  EXPECT_TRUE(bbsdata::DoorConfig.areaCode.Empty());
}

// Line 7, the minutes a silent caller is given: up to four digits between
// blanks; missing or anything else, the 5 of a file without it.
TEST_F(DoorCfgTest, IdleMinutesTable) {
  // A 0 is kept as 0 and does not turn into the default. Five digits are too many, so 10000 falls
  // back to 5 while 9999 stands.
  struct {
    std::string line7;
    int minutes;
  } cases[] = {
      {"", 5},        {"\r\n", 5},      {"1\r\n", 1},     {" 15 \r\n", 15}, {"0\r\n", 0},
      {"9999", 9999}, {"10000\r\n", 5}, {"5 min\r\n", 5}, {"-1\r\n", 5},    {"1.5\r\n", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line7);
    WriteFile("telver.cfg", "A\r\nATDT\r\n+++\r\nATH0\r\nTRUE\r\n012\r\n" + c.line7);
    bbsdata::ReadDoorConfig();
    EXPECT_EQ(bbsdata::DoorConfig.idleMinutes, c.minutes);
    EXPECT_EQ(bbsdata::DoorConfig.areaCode, "012");
  }
  WriteFile("telver.cfg", "A\r\nATDT\r\n+++\r\nATH0\r\nTRUE\r\n");
  bbsdata::ReadDoorConfig();
  EXPECT_EQ(bbsdata::DoorConfig.idleMinutes, 5);
}

TEST_F(DoorCfgTest, ModemStringsAreCutAndKeptAsWritten) {
  WriteFile("telver.cfg", "b\r\nATDT 9,,12345678\r\n +++ \r\nath0\r\n");
  bbsdata::ReadDoorConfig();
  // Cut to ten characters: "ATDT 9,," is eight, so only 12 of the digits remains.
  EXPECT_EQ(bbsdata::DoorConfig.dialPrefix, "ATDT 9,,12");
  EXPECT_EQ(bbsdata::DoorConfig.escapeString, " +++ ");
  EXPECT_EQ(bbsdata::DoorConfig.hangupString, "ath0");
  EXPECT_FALSE(bbsdata::DoorConfig.excludeValidated);

  // A short file: the missing lines are empty.
  WriteFile("telver.cfg", "C\r\n");
  // DoorConfig still holds the strings of the read above, so the empty results show that a missing
  // line overwrites the old value.
  bbsdata::ReadDoorConfig();
  EXPECT_EQ(bbsdata::DoorConfig.presetIndex, 3);
  EXPECT_EQ(bbsdata::DoorConfig.dialPrefix, "");
  EXPECT_EQ(bbsdata::DoorConfig.hangupString, "");
}

// The clock at a chosen time of 7 May 1993.
struct FixedClock {
  // Static, because the table takes a plain function pointer that can carry no state. The values
  // outlast a test, so each test sets them before it logs.
  static inline int hour = 0;
  static inline int minute = 0;
  static int Now(struct tm* out, long* nsec) {
    *out = {};
    // Years count from 1900 and months from 0, so 93 and 4 are May 1993.
    out->tm_year = 93;
    out->tm_mon = 4;
    out->tm_mday = 7;
    out->tm_hour = hour;
    out->tm_min = minute;
    out->tm_sec = 30;
    *nsec = 0;
    return 0;
  }
};

platform::sys::Table WithClock() {
  // Starts from a copy of the table in force, so that only the clock is replaced and file calls
  // still work.
  platform::sys::Table t = platform::sys::Current();
  t.local_now = &FixedClock::Now;
  return t;
}

// Format 0 writes month-day-year and format 1 day/month/year. The first number is padded with a
// blank and the second with a zero, while hour and minute are not padded: five past nine is 9:5.
TEST_F(DoorCfgTest, LogLinesCreateTheLogAndAppend) {
  platform::sys::ScopedTable clock(WithClock());
  struct {
    int hour, minute;
    uint8_t dateFormat;
    const char* line;
  } cases[] = {
      {9, 5, 0, " 5-07-93 9:5 - first"},
      {23, 59, 0, " 5-07-93 23:59 - second"},
      {0, 0, 1, " 7/05/93 0:0 - third"},
  };
  std::string expected;
  const char* messages[] = {"first", "second", "third"};
  for (size_t i = 0; i < 3; ++i) {
    FixedClock::hour = cases[i].hour;
    FixedClock::minute = cases[i].minute;
    bbsdata::BbsConfig[bbsdata::cfg::dateFormat] = cases[i].dateFormat;
    bbsdata::LogLine(messages[i]);
    expected += std::string(cases[i].line) + "\r\n";
  }
  // Compared once after all three calls, so a call that replaced the earlier lines would show.
  EXPECT_EQ(ReadFile("telver.log"), expected);
}

// A log an editor saved without its last line end, or with an end-of-file
// mark, gets the next line on a line of its own.
TEST_F(DoorCfgTest, LogLineStartsALineOfItsOwn) {
  platform::sys::ScopedTable clock(WithClock());
  FixedClock::hour = 9;
  FixedClock::minute = 5;
  bbsdata::BbsConfig[bbsdata::cfg::dateFormat] = 0;
  for (const char* before : {" 5-07-93 9:1 - old", " 5-07-93 9:1 - old\x1a"}) {
    SCOPED_TRACE(doortest::Spelled(before));
    WriteFile("telver.log", before);
    bbsdata::LogLine("new");
    // Both starts end alike: the mark is cut, and a line end is put in before the new line.
    EXPECT_EQ(ReadFile("telver.log"), " 5-07-93 9:1 - old\r\n 5-07-93 9:5 - new\r\n");
  }
}

TEST_F(DoorCfgTest, LogLineIsCutTo255) {
  platform::sys::ScopedTable clock(WithClock());
  FixedClock::hour = 12;
  FixedClock::minute = 15;
  bbsdata::LogLine(std::string(300, 'x'));
  std::string log = ReadFile("telver.log");
  // The limit covers the whole line, not the message: the stamp " 5-07-93 12:15 - " takes 17
  // characters, leaving 238 of the 300 x's, and the line end comes on top, 255 + 2 = 257. It is an
  // ASSERT because substr(255) throws on a shorter string.
  ASSERT_EQ(log.size(), 257u);
  EXPECT_EQ(log.substr(0, 20), " 5-07-93 12:15 - xxx");
  EXPECT_EQ(log.substr(255), "\r\n");
}

using DoorCfgDeathTest = DoorTest;

TEST_F(DoorCfgDeathTest, MissingConfigIsTheFatalIoExit) {
  // The test's folder is new and empty, so there is no telver.cfg to open.
  EXPECT_EXIT(bbsdata::ReadDoorConfig(), ::testing::ExitedWithCode(2), "");
}

// A log that exists but cannot be appended to is never emptied.
TEST_F(DoorCfgDeathTest, UnwritableLogKeepsItsLines) {
  WriteFile("telver.log", " 5-07-93 9:5 - Node 2 history\r\n");
  platform::sys::Fault fault{platform::sys::Call::Open, 1, EACCES};
  // The fault is set inside the statement, which runs in the death test's child process; the
  // parent then reads the log the child left. A refused open must not be taken for a missing log,
  // which LogLine would create.
  EXPECT_EXIT(
      {
        platform::sys::ScopedFault f(fault);
        bbsdata::LogLine("x");
      },
      ::testing::ExitedWithCode(5), "");
  EXPECT_EQ(ReadFile("telver.log"), " 5-07-93 9:5 - Node 2 history\r\n");
}

TEST_F(DoorCfgDeathTest, FailedLogWriteIsTheFatalIoExit) {
  WriteFile("telver.log", "kept\r\n");
  // Here the log opens and the write fails, which ends the run with 101 instead of the 5 of a
  // failed open.
  platform::sys::Fault fault{platform::sys::Call::Write, 1, ENOSPC};
  EXPECT_EXIT(
      {
        platform::sys::ScopedFault f(fault);
        bbsdata::LogLine("x");
      },
      ::testing::ExitedWithCode(101), "");
  EXPECT_EQ(ReadFile("telver.log"), "kept\r\n");
}

}  // namespace
