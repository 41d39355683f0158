// Display files on both screens, the clearing of both screens and the RIP
// header, with real files in a temporary current directory.
#include "door/textfiles.h"

#include <gtest/gtest.h>

#include "door/run.h"
#include "tests/door/door_fixture.h"

namespace {

using doortest::DoorTest;
using TextFilesTest = DoorTest;
using doortest::Spelled;

struct FileCase {
  const char* name;
  std::string bytes;
  const char* caller;  // after the leading CR LF
  const char* local;   // after the leading line end
};

TEST_F(TextFilesTest, TextFileTable) {
  const FileCase cases[] = {
      {"empty", "", "", ""},
      {"crlf lines", "AB\r\nCD\r\n", "AB\r\nCD\r\n", "AB\nCD\n"},
      {"lf only", "AB\nCD\n", "ABCD", "ABCD"},
      {"end mark",
       "AB\x1a"
       "CD\r\n",
       "AB", "AB"},
      {"high bit", "\xc8i", "Hi", "Hi"},
      {"tab dropped", "A\tB", "AB", "AB"},
      {"backslash at end of line", "AB\\\r\nCD\r\n", "ABCD\r\n", "ABCD\n"},
      {"backslash at end of file", "AB\\", "AB", "AB"},
      {"colour code", "\\cyA\\zzB", "\x1b[0;36mAB", "AB"},
      // The two characters of a code keep their high bit: no code here.
      {"code with high bits",
       "\\\xe3\xf9"
       "A",
       "A", "A"},
  };
  Terminal(1, 0);
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("show.txt", c.bytes);
    line.sent.clear();
    console.Clear();
    door::LastIoResult = -1;
    door::ShowTextFile("show.txt");
    EXPECT_EQ(Spelled(line.sent), Spelled(std::string("\r\n") + c.caller));
    EXPECT_EQ(console.Text(), std::string("\n") + c.local);
    EXPECT_EQ(door::LastIoResult, 0);
  }
}

TEST_F(TextFilesTest, MissingTextFileStillBreaksTheLine) {
  door::ShowTextFile("absent.txt");
  EXPECT_EQ(door::LastIoResult, 2);
  EXPECT_EQ(line.sent, "\r\n");
  EXPECT_EQ(console.Text(), "\n");
}

TEST_F(TextFilesTest, ClearScreensByTerminalKind) {
  WriteFile("header.rip", "!|R\\zz|#\r\n");
  struct {
    uint8_t ansi, rip;
    const char* caller;
  } cases[] = {
      {0, 0, ""},
      {1, 0, "\x1b[2J\x1b[H"},
      {0, 1, "\r\n!|R|#\r\n"},
      {1, 1, "\r\n!|R|#\r\n\x1b[2J\x1b[H"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ansi) + "/" + std::to_string(c.rip));
    Terminal(c.ansi, c.rip);
    line.sent.clear();
    console.Clear();
    door::ClearScreens();
    EXPECT_EQ(Spelled(line.sent), Spelled(c.caller));
    // The header shows locally too, and the clear comes after it.
    std::string local = console.Text();
    EXPECT_EQ(local, c.rip ? "\n!|R|#\n\f" : "\f");
  }
}

TEST_F(TextFilesTest, IntroShowsItsFileAndWaitsForReturn) {
  WriteFile("intro.txt", "Welcome\r\n");
  line.Type("x\r");
  door::ShowIntro();
  EXPECT_EQ(line.sent, "\r\nWelcome\r\nPress [RETURN]\r\n");
}

using TextFilesDeathTest = DoorTest;

TEST_F(TextFilesDeathTest, TextFileStopsWhenTheCarrierDrops) {
  WriteFile("show.txt", "ABCDEF");
  RecordSent(4);
  EXPECT_EXIT(door::ShowTextFile("show.txt"), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Recorded(), "\r\nAB");
}

}  // namespace
