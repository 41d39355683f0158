// The caller's typed lines, the press-RETURN wait and the two light-bar
// menus in plain, ANSI and RIP form.
#include "door/input.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "bbsdata/doorcfg.h"
#include "bbsdata/userfile.h"
#include "door/phone.h"
#include "door/run.h"
#include "tests/door/door_fixture.h"

namespace {

using doortest::DoorTest;
using InputTest = DoorTest;
using doortest::Spelled;
using door::ConfirmChoice;

// The menus' texts, as the caller's screen is to get them.
constexpr std::string_view kSave = "\x1b[s";
constexpr std::string_view kRestore = "\x1b[u";
constexpr std::string_view kContinueButton =
    "!|1K|1B1Y0F0207QQ03010F0F0807000205070P001Y|1U0K8G00001V00<>Continue<>c\\cr";
constexpr std::string_view kEditButton = "!|1U318G00001X00<>Edit<>e|1B1Y0F0207QQ03040F0F0807000205070P001Y\\cr";
constexpr std::string_view kQuitButton = "!|1UFA8G00002900<>Quit<>q|#|#|#\\cr";

constexpr std::string_view kConfirmPlain =
    "\\rd(\\lrC\\rd)\\lmontinue\\cy, \\rd(\\lrE\\rd)\\lmdit #\\cy, \\rd(\\lrQ\\rd)\\lmuit\\cy\\lr: ";
constexpr std::string_view kConfirmContinueBar = "\x1b[0;1;44m Continue \\rd E\\lmdit #  \\rdQ\\lmuit ";
constexpr std::string_view kConfirmEditByKey = "\\rd C\\lmontinue \x1b[0;1;44m Edit #  \\rdQ\\lmuit ";
constexpr std::string_view kConfirmEditBySpace = "\\rd C\\lmontinue \x1b[0;1;44m Edit # \\rd Q\\lmuit ";
constexpr std::string_view kConfirmQuitBar = "\\rd C\\lmontinue  \\rdE\\lmdit # \x1b[0;1;44m Quit ";

constexpr std::string_view kCoqPlain = "\\cr\\rd(\\lrC\\rd)\\lmontinue\\cy or \\rd(\\lrQ\\rd)\\lmuit\\cy: \\lr";
constexpr std::string_view kCoqInitial = "\x1b[0;1;44m Continue \\rd Q\\lmuit";
constexpr std::string_view kCoqContinueBar = "\x1b[0;1;44m Continue \\rd Q\\lmuit ";
constexpr std::string_view kCoqQuitBar = " \\rdC\\lmontinue \x1b[0;1;44m Quit ";

struct LineCase {
  const char* name;
  bool masked;
  bool phone;
  int16_t capacity;
  std::string keys;
  std::string result;
  std::string caller;
  std::string local = "";  // empty: the same bytes as the caller's
};

TEST_F(InputTest, InputLineTable) {
  const std::string a30(30, 'a');
  const LineCase cases[] = {
      // clang-format off
      {"capacity", false, false, 25, a30 + "\r", std::string(25, 'a'), std::string(25, 'a')},
      {"masked", true, false, 25, "a b\r", "a b", "..."},
      {"backspace on empty", false, false, 25, "\b\bx\r", "x", "x"},
      {"backspace", false, false, 25, "abc\b\r", "ab", "abc\b \b"},
      {"backspace on full line", false, false, 3, "abcd\b\r", "ab", "abc\b \b"},
      // A lone ESC (a control key follows it, or nothing does) is a key.
      {"control characters", false, false, 25, "\x01\x1b\r", "\x01\x1b", "\x01\x1b", "\u263a\u2190"},
      {"delete erases like backspace", false, false, 25, "\x7f" "abc\x7f\r", "ab", "abc\b \b"},
      {"masked delete", true, false, 25, "pw\x7f" "d\r", "pd", "..\b \b."},
      {"phone delete over dash", false, true, 12, "0123\x7f\r", "012", "012-3\b \b\b \b"},
      // Key sequences are ignored whole, never typed as their letters.
      {"arrows and sequences", false, false, 25, "a\x1b[Db\x1bOC\x1b[1;5A\x1b[3~c\r", "abc", "abc"},
      // ESC and a key that starts no sequence: both are taken.
      {"escape and a letter", false, false, 25, "a\x1bq\r", "a\x1bq", "a\x1bq", "a\u2190q"},
      {"phone escape between digits", false, true, 12, "01\x1b" "23\r", "012-3", "012-3"},
      {"sequence cut by return", false, false, 25, "a\x1b[1\r", "a", "a"},
      {"escape before a sequence", false, true, 12, "55\x1b\x1b[C5\r", "555", "555"},
      {"phone digits only", false, true, 12, "0123456789\r", "012-345-6789", "012-345-6789"},
      {"phone with dashes", false, true, 12, "012-345-6789\r", "012-345-6789", "012-345-6789"},
      {"phone full", false, true, 12, "01234567890123\r", "012-345-6789", "012-345-6789"},
      {"phone backspace over dash", false, true, 12, "0123\b\r", "012", "012-3\b \b\b \b"},
      {"phone backspace after dash", false, true, 12, "012-\b\r", "012", "012-\b \b"},
      // Only digits and the dash: nothing typed can form a modem command.
      {"phone ignores other keys", false, true, 12, "+++ATH0\r", "0", "0"},
      {"phone keys between digits", false, true, 12, "0+1 2(3)a4.5\x01" "6\r", "012-345-6", "012-345-6"},
      {"phone ignored key at a dash", false, true, 12, "012+3\r", "012-3", "012-3"},
      {"phone dashes anywhere", false, true, 12, "-0\r", "-0", "-0"},
      {"phone ignored key on a full line", false, true, 12, "0123456789+\b\r", "012-345-678", "012-345-6789\b \b"},
      // clang-format on
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    line.sent.clear();
    console.Clear();
    // The echo never starts at the left edge, where a backspace stops.
    platform::console::Write(">");
    console.Clear();
    line.Type(c.keys);
    util::ShortStr got = door::InputLine(c.masked, c.phone, c.capacity);
    EXPECT_EQ(Spelled(got.View()), Spelled(c.result));
    EXPECT_EQ(Spelled(line.sent), Spelled(c.caller));
    EXPECT_EQ(console.Text(), c.local.empty() ? c.caller : c.local);
  }
}

TEST_F(InputTest, InputLineEchoesLocallyAndErasesInOneRun) {
  line.Type("ab\b\r");
  door::InputLine(true, false, 25);
  // The erase goes to the caller as one run of three characters.
  ASSERT_EQ(line.Count(test::FakeHostComm::kSendText), 1u);
  EXPECT_EQ(line.calls.back().in.ax, test::FakeHostComm::kReadKey);
  std::string local = console.Text();
  EXPECT_EQ(local.substr(0, 2), "..");
  EXPECT_NE(local.find(' ', 2), std::string::npos);
}

// The echo shows locally before it is sent; the erase goes to the caller
// before the local screen takes it back.
TEST_F(InputTest, InputLineEchoOrderOnBothScreens) {
  std::string steps;
  line.onCall = [&](test::FakeHostComm& f, const platform::Registers& r) {
    Guard(f, r);
    if (r.ax == test::FakeHostComm::kSendChar || r.ax == test::FakeHostComm::kSendText) {
      steps += console.Text() + "|";
    }
  };
  line.Type("ab\b\r");
  door::InputLine(false, false, 25);
  EXPECT_EQ(steps, "a|ab|ab|");
}

TEST_F(InputTest, WaitForReturnIgnoresSequencesWhole) {
  // ESC O M is the keypad's Enter in application mode: a sequence, not a RETURN.
  line.Type("\x1bOM\x1b[13~\x1b\r");
  door::WaitForReturn();
  EXPECT_TRUE(line.keys.empty());
  line.Type("\x1b[C\r");
  door::WaitForReturn();
  EXPECT_TRUE(line.keys.empty());
}

TEST_F(InputTest, DialFormIgnoresSequencesWhole) {
  // Insert is ESC [ 2 ~, the keypad's 1 in application mode ESC O q:
  // neither is the form its digit names. ESC and 3 is ESC, ignored, then 3.
  bbsdata::SetUserPhone(bbsdata::CurrentUser, "012-345-6789");
  line.Type(
      "\x1b[2~\x1bOq\x1b[1;3C\x1b"
      "3");
  door::ChooseDialNumber();
  EXPECT_EQ(door::DialNumber, "3456789");
  EXPECT_TRUE(line.keys.empty());
}

// What the caller's terminal sends, key by key. Only "[" and "O" after an
// ESC start a sequence; ESC and any other byte are two keys.
TEST_F(InputTest, KeySequenceTable) {
  auto keys = [&](const std::string& typed) {
    line.keys.clear();
    line.Type(typed);
    std::string out;
    while (door::CallerKeyReady()) {
      door::CallerKey k = door::ReadCallerKey();
      static const char* const kNames[] = {"", "Up", "Down", "Right", "Left", "Seq"};
      out += (out.empty() ? "" : " ") + (k.kind == door::KeyKind::Byte
                                             ? Spelled(std::string(1, static_cast<char>(k.byte)))
                                             : std::string(kNames[static_cast<int>(k.kind)]));
    }
    return out;
  };
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D", "Up Down Right Left"},
      {"\x1bOA\x1bOB\x1bOC\x1bOD", "Up Down Right Left"},
      {"\x1b[1;5A\x1b[3~\x1bOq\x1bOM", "Up Seq Seq Seq"},
      {"\x1b", "<ESC>"},
      {"\x1bO", "Seq"},
      {"\x1bq", "<ESC> q"},
      {"01\x1b"
       "23",
       "0 1 <ESC> 2 3"},
      {"\x1b\r", "<ESC> <CR>"},
      {"\x1b\x7f", "<ESC> <127>"},
      {"\x1b\x1b", "<ESC> <ESC>"},
      {"\x1b\x1b[B", "<ESC> Down"},
      {"\x1b[1\r", "Seq <CR>"},
      {"\x1b[1q", "Seq"},
  };
  for (const auto& [typed, expected] : cases) EXPECT_EQ(keys(typed), expected) << Spelled(typed);
}

// A lone ESC is told from a sequence's start by a bounded wait: a few key
// questions, and the carrier is asked before each.
TEST_F(InputTest, LoneEscapeIsKnownAfterAFewKeyQuestions) {
  line.Type("\x1b");
  size_t asked = 0;
  line.onCall = [&](test::FakeHostComm& f, const platform::Registers& r) {
    Guard(f, r);
    if (r.ax == test::FakeHostComm::kKeyReady && f.keys.empty()) {
      ++asked;
      if (asked == 10) f.Type("\r");
    }
  };
  util::ShortStr got = door::InputLine(false, false, 25);
  EXPECT_EQ(got, "\x1b");
  EXPECT_LE(asked, 10u);
}

TEST_F(InputTest, InputLineDropsKeysTypedBeforeThePrompt) {
  line.purgeClearsKeys = true;
  line.Type("old");
  line.onCall = [typed = false](test::FakeHostComm& f, const platform::Registers& r) mutable {
    if (r.ax == test::FakeHostComm::kKeyReady && !typed) {
      typed = true;
      f.Type("new\r");
    }
  };
  EXPECT_EQ(door::InputLine(false, false, 25), "new");
}

TEST_F(InputTest, WaitForReturnByTerminalKind) {
  struct {
    uint8_t ansi, rip;
    std::string prompt;
  } cases[] = {
      {0, 0, "\\cyPress [\\mgRETURN\\cy]"},
      {1, 0, "\\cyPress [\\mgRETURN\\cy]"},
      {1, 1, "!|1K|1B1Y0F0207QQ03010F0F0807000205070P001Y|1U0K8G00001V00<>Continue<>c`m|#|#|#\\cr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    Terminal(c.ansi, c.rip);
    std::string expected = Markup({c.prompt}) + "\r\n";
    line.sent.clear();
    // A RETURN typed ahead is not purged: it ends the wait at once.
    line.Type("x \r");
    door::WaitForReturn();
    EXPECT_EQ(Spelled(line.sent), Spelled(expected));
    EXPECT_TRUE(line.keys.empty());
  }
  EXPECT_EQ(line.Count(test::FakeHostComm::kPurgeInput), 0u);
}

struct MenuCase {
  const char* name;
  uint8_t ansi, rip;
  std::string keys;
  std::vector<std::string_view> texts;
  ConfirmChoice choice;
  size_t drawn = 0;  // how many of the texts draw the menu
};

TEST_F(InputTest, ConfirmMenuTable) {
  const MenuCase cases[] = {
      // clang-format off
      {"plain ignores enter and blank", 0, 0, "\r xe", {kConfirmPlain, "Edit #"}, ConfirmChoice::EditNumber},
      {"plain capital", 0, 0, "E", {kConfirmPlain, "Edit #"}, ConfirmChoice::EditNumber},
      {"plain quit", 0, 0, "q", {kConfirmPlain, "Quit"}, ConfirmChoice::Quit},
      {"ansi blank cycles",
       1,
       0,
       "   \r",
       {kSave, kConfirmContinueBar, kRestore, kConfirmEditBySpace, kRestore, kConfirmQuitBar, kRestore,
        kConfirmContinueBar, kRestore},
       ConfirmChoice::Continue},
      {"ansi enter at start", 1, 0, "\r", {kSave, kConfirmContinueBar, kRestore}, ConfirmChoice::Continue},
      {"ansi hot key edit", 1, 0, "e", {kSave, kConfirmContinueBar, kRestore, kConfirmEditByKey},
       ConfirmChoice::EditNumber},
      {"ansi hot key quit", 1, 0, "Q", {kSave, kConfirmContinueBar, kRestore, kConfirmQuitBar},
       ConfirmChoice::Quit},
      {"ansi hot key on highlighted item", 1, 0, "c", {kSave, kConfirmContinueBar, kRestore, "Continue"},
       ConfirmChoice::Continue},
      {"ansi blank then its hot key", 1, 0, " e",
       {kSave, kConfirmContinueBar, kRestore, kConfirmEditBySpace, kRestore, "Edit #"},
       ConfirmChoice::EditNumber},
      {"rip and ansi ignore the blank", 1, 1, " x e",
       {kSave, kContinueButton, kEditButton, kQuitButton, kRestore, kRestore, kRestore, kRestore, "Edit #"},
       ConfirmChoice::EditNumber},
      {"rip flag 2 moves the bar", 1, 2, " \r",
       {kSave, kContinueButton, kEditButton, kQuitButton, kRestore, kConfirmEditBySpace, kRestore},
       ConfirmChoice::EditNumber},
      {"rip without ansi", 0, 1, "\r q", {kContinueButton, kEditButton, kQuitButton, "Quit"}, ConfirmChoice::Quit},
      // Right and down move the bar as the blank does, left and up move it
      // back; no arrow chooses, and a lone ESC or another sequence is ignored.
      {"ansi right, down and their ESC O forms",
       1,
       0,
       "\x1b[C\x1bOB\x1bOC\x1b[B\r",
       {kSave, kConfirmContinueBar, kRestore, kConfirmEditBySpace, kRestore, kConfirmQuitBar, kRestore,
        kConfirmContinueBar, kRestore, kConfirmEditBySpace, kRestore},
       ConfirmChoice::EditNumber},
      {"ansi left and up go back",
       1,
       0,
       "\x1b[D\x1bOA\x1b[A\x1bOD\r",
       {kSave, kConfirmContinueBar, kRestore, kConfirmQuitBar, kRestore, kConfirmEditBySpace, kRestore,
        kConfirmContinueBar, kRestore, kConfirmQuitBar, kRestore},
       ConfirmChoice::Quit},
      {"ansi ignores other sequences and a lone escape", 1, 0, "\x1b[2J\x1b[5~\x1b\r",
       {kSave, kConfirmContinueBar, kRestore, kRestore, kRestore, kRestore},
       ConfirmChoice::Continue},
      {"escape then q quits", 1, 0, "\x1bq", {kSave, kConfirmContinueBar, kRestore, kRestore, kConfirmQuitBar},
       ConfirmChoice::Quit},
      {"plain escape then e", 0, 0, "\x1b" "e", {kConfirmPlain, "Edit #"}, ConfirmChoice::EditNumber},
      {"plain ignores arrows", 0, 0, "\x1b[C\x1bOC\x1b[De", {kConfirmPlain, "Edit #"}, ConfirmChoice::EditNumber},
      {"rip 1 ignores arrows", 1, 1, "\x1b[C\x1b[De",
       {kSave, kContinueButton, kEditButton, kQuitButton, kRestore, kRestore, kRestore, "Edit #"},
       ConfirmChoice::EditNumber},
      // clang-format on
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal(c.ansi, c.rip);
    std::string expected;
    for (std::string_view t : c.texts) expected += Markup({t});
    line.sent.clear();
    line.keys.clear();
    line.Type(c.keys);
    EXPECT_EQ(door::ConfirmMenu(), c.choice);
    EXPECT_EQ(Spelled(line.sent), Spelled(expected));
    EXPECT_TRUE(line.keys.empty());
  }
  EXPECT_EQ(line.Count(test::FakeHostComm::kPurgeInput), 0u);
}

TEST_F(InputTest, ContinueOrQuitContinues) {
  const MenuCase cases[] = {
      // clang-format off
      {"plain", 0, 0, "\r c", {kCoqPlain, "Continue"}, ConfirmChoice::Continue, 1},
      {"ansi hot key", 1, 0, "C", {kSave, kCoqInitial, kRestore, "Continue"}, ConfirmChoice::Continue, 2},
      {"ansi blank twice", 1, 0, "  \r",
       {kSave, kCoqInitial, kRestore, kCoqQuitBar, kRestore, kCoqContinueBar, kRestore}, ConfirmChoice::Continue,
       2},
      {"rip and ansi move on a blank", 1, 1, " c",
       {kContinueButton, kQuitButton, kRestore, kCoqQuitBar, kRestore, kCoqContinueBar},
       ConfirmChoice::Continue, 2},
      // The right arrow's sequence ends in "C": it moves the bar, it does not choose.
      {"ansi arrows", 1, 0, "\x1b[C\x1b[D\x1bOB\x1bOA\r",
       {kSave, kCoqInitial, kRestore, kCoqQuitBar, kRestore, kCoqContinueBar, kRestore, kCoqQuitBar, kRestore,
        kCoqContinueBar, kRestore},
       ConfirmChoice::Continue, 2},
      {"plain ignores arrows", 0, 0, "\x1b[C\x1bOCc", {kCoqPlain, "Continue"}, ConfirmChoice::Continue, 1},
      // clang-format on
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal(c.ansi, c.rip);
    std::string expected;
    std::string drawing;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      std::string bytes = Markup({c.texts[i]});
      expected += bytes;
      if (i < c.drawn) drawing += bytes;
    }
    // Triggers count from where the last one matched: keep what was sent.
    size_t from = line.sent.size();
    line.keys.clear();
    // Keys typed before the menu are purged once it is drawn.
    line.purgeClearsKeys = true;
    line.Type("q");
    line.TypeWhenSent(drawing, c.keys);
    size_t purgesBefore = line.Count(test::FakeHostComm::kPurgeInput);
    door::ContinueOrQuit();
    EXPECT_EQ(Spelled(line.sent.substr(from)), Spelled(expected));
    EXPECT_EQ(line.Count(test::FakeHostComm::kPurgeInput), purgesBefore + 1);
  }
}

using InputDeathTest = DoorTest;

TEST_F(InputDeathTest, ContinueOrQuitQuitEndsTheRun) {
  Terminal(1, 0);
  std::string expected = Markup({kSave, kCoqInitial, kRestore, kCoqQuitBar});
  RecordSent();
  line.Type("q");
  EXPECT_EXIT(door::ContinueOrQuit(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Spelled(Recorded()), Spelled(expected));
}

TEST_F(InputDeathTest, WaitsEndTheRunWhenTheCarrierDrops) {
  line.carrier = false;
  EXPECT_EXIT(door::WaitForReturn(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(door::InputLine(false, false, 25), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(door::ConfirmMenu(), ::testing::ExitedWithCode(0), "");
}

// The silence counts from the prompt and again from each key: a key at 4
// of the 5 minutes gives the caller 5 more. Each wait, the password's line
// included, ends after its minutes with one line and the run's end.
TEST_F(InputDeathTest, ASilentCallerIsEndedAfterTheMinutesSinceTheLastKey) {
  platform::sys::ScopedTable clock(doortest::FastClock());
  bbsdata::DoorConfig.idleMinutes = 5;
  const std::string ended = (dir_ / "ended.ms").string();
  const long long start = test::ClockMs();
  line.onCall = [ended, start](test::FakeHostComm& f, const platform::Registers& r) {
    Guard(f, r);
    static bool typed = false;
    if (!typed && test::ClockMs() - start >= 4 * 60'000) {
      typed = true;
      f.Type("a");
    }
    if (test::FakeHostComm::BytesSent(r).find('N') != std::string::npos && f.sent.find("No key") == std::string::npos)
      std::ofstream(ended) << test::ClockMs() - start;
  };
  EXPECT_EXIT(door::InputLine(false, false, 25), ::testing::ExitedWithCode(0), "");
  const long long ms = std::stoll(ReadFile(ended));
  EXPECT_GE(ms, 9 * 60'000);
  EXPECT_LT(ms, 9 * 60'000 + 1000);
  // Every other wait: after 5 minutes, the same line.
  RecordSent();
  EXPECT_EXIT(door::WaitForReturn(), ::testing::ExitedWithCode(0), "");
  EXPECT_NE(Recorded().find("\r\n\r\nNo key for 5 minutes, so this call ends here.\r\n"), std::string::npos)
      << Spelled(Recorded());
  EXPECT_EXIT(door::ConfirmMenu(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(door::ContinueOrQuit(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(door::ChooseDialNumber(), ::testing::ExitedWithCode(0), "");
  size_t lines = 0;
  for (size_t at = Recorded().find("No key for 5 minutes"); at != std::string::npos;
       at = Recorded().find("No key for 5 minutes", at + 1))
    ++lines;
  EXPECT_EQ(lines, 4u);
}

}  // namespace
