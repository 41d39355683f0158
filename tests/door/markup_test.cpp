// What the caller receives and what the local console shows for texts
// with colour codes, with and without ANSI.
#include "door/markup.h"

#include <gtest/gtest.h>

#include "door/textfiles.h"
#include "tests/door/door_fixture.h"

namespace {

using doortest::DoorTest;
using MarkupTest = DoorTest;
using doortest::Spelled;

// Sends marked-up text through the door's writers and compares both outputs: what the fake host
// line records, and the text and attributes left on the local console. A table covers the codes
// one by one; the tests after it look at the order of host calls, from the recorded list or from a
// hook that runs during the calls. Line and console both accumulate, so the table's loop clears
// them before each row.
struct MarkupCase {
  const char* text;
  uint8_t ansi;
  const char* caller;
  const char* local;
  int foreground;  // -1: as before (3)
};

// A code is a backslash and two letters, in either case. An unknown pair is dropped whole, even
// when its first character is a backslash: in A\\xB the pair is \x, which leaves AB. A code cut
// short by the end of the text is dropped too. Caller and console can get different shades: \Lr
// sends 0;31 as \rd does, but sets foreground 12 locally.
const MarkupCase kCases[] = {
    {"", 1, "", "", -1},
    {"Hello", 0, "Hello", "Hello", -1},
    {"\\cyHi", 1, "\x1b[0;36mHi", "Hi", 3},
    {"\\CYHi", 1, "\x1b[0;36mHi", "Hi", 3},
    {"\\yEHi", 1, "\x1b[1;33mHi", "Hi", 14},
    {"\\Lr!", 1, "\x1b[0;31m!", "!", 12},
    {"\\dg.", 1, "\x1b[0;37m.", ".", 8},
    {"\\wh.", 0, ".", ".", 15},
    {"\\bk\\bl\\gr\\lb\\rd\\mg\\br\\gy", 1,
     "\x1b[0;30m\x1b[0;34m\x1b[0;32m\x1b[1;34m\x1b[0;31m\x1b[0;35m\x1b[0;33m\x1b[0;37m", "", 7},
    {"\\lg\\lc\\lm", 1, "\x1b[1;32m\x1b[1;36m\x1b[1;35m", "", 13},
    {"A\\zzB", 1, "AB", "AB", -1},
    {"A\\\\xB", 1, "AB", "AB", -1},
    {"AB\\", 1, "AB", "AB", -1},
    {"AB\\c", 1, "AB", "AB", -1},
    {"\\in*", 1, "\x1b[7m*", "*", -1},
    {"\\in*", 0, "*", "*", -1},
    {"A\\crB", 0, "A\r\nB", "A\nB", -1},
    {"A\\CRB", 1, "A\r\nB", "A\nB", -1},
    {"\\cr\\cyHello", 0, "\r\nHello", "\nHello", 3},
};

TEST_F(MarkupTest, MarkupTable) {
  for (const MarkupCase& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " ansi " + std::to_string(c.ansi));
    Terminal(c.ansi, 0);
    line.sent.clear();
    console.Clear();
    // The starting background is 5, so the 0 expected below shows that the writer resets it on
    // each row, even for the empty text.
    platform::console::SetAttr({3, 5, true});
    door::WriteMarkup(c.text);
    EXPECT_EQ(Spelled(line.sent), Spelled(c.caller));
    EXPECT_EQ(console.Text(), c.local);
    platform::console::Attr attr = platform::console::GetAttr();
    EXPECT_EQ(attr.bg, 0);
    EXPECT_EQ(attr.fg, c.foreground < 0 ? 3 : c.foreground);
    // A colour code clears the blink bit; text alone keeps it.
    EXPECT_EQ(attr.blink, c.foreground < 0);
  }
}

TEST_F(MarkupTest, MarkupControlCharactersPassUnchanged) {
  door::WriteMarkup("\x1b[2J\x07");
  EXPECT_EQ(line.sent, "\x1b[2J\x07");
  // The sysop's screen shows glyphs, never the raw control bytes.
  EXPECT_EQ(console.Text().find('\x1b'), std::string::npos);
}

TEST_F(MarkupTest, MarkupAsksForCarrierBeforeEveryElement) {
  Terminal(1, 0);
  door::WriteMarkup("A\\cyB\\zzC\\cr");
  using F = test::FakeHostComm;
  // By element: A, \cy and B each take a carrier question and one send; \zz takes the question
  // alone; C is again one of each; \cr takes one question for its two characters.
  std::vector<uint16_t> expected = {F::kCarrier, F::kSendChar, F::kCarrier,  F::kSendText, F::kCarrier,  F::kSendChar,
                                    F::kCarrier, F::kCarrier,  F::kSendChar, F::kCarrier,  F::kSendChar, F::kSendChar};
  EXPECT_EQ(line.Functions(), expected);
}

// Each character reaches the local screen before the caller: at every
// character sent, the local screen already shows it.
TEST_F(MarkupTest, LocalScreenComesFirst) {
  WriteFile("show.txt", "D\r\nE");
  std::string steps;
  line.onCall = [&](test::FakeHostComm& f, const platform::Registers& r) {
    Guard(f, r);
    if (r.ax == test::FakeHostComm::kSendChar) steps += console.Text() + "|";
  };
  door::WriteMarkup("AB\\crC");
  door::ShowTextFile("show.txt");
  // A line break is two sends but one local newline, so its snapshot appears twice. The text file
  // starts with a break of its own, before D.
  EXPECT_EQ(steps, "A|AB|AB\n|AB\n|AB\nC|AB\nC\n|AB\nC\n|AB\nC\nD|AB\nC\nD\n|AB\nC\nD\n|AB\nC\nD\nE|");
}

TEST_F(MarkupTest, SendToCallerIsOneRunAndNothingLocal) {
  door::SendToCaller("\\cyA");
  door::SendToCaller("");
  ASSERT_EQ(line.Count(test::FakeHostComm::kSendText), 2u);
  // The colour code goes out as typed, not translated.
  EXPECT_EQ(line.calls[0].text, "\\cyA");
  EXPECT_EQ(line.calls[1].in.bx, 0);
  EXPECT_EQ(line.Count(test::FakeHostComm::kCarrier), 0u);
  EXPECT_EQ(console.Text(), "");
}

using MarkupDeathTest = DoorTest;

TEST_F(MarkupDeathTest, MarkupEndsTheRunWhenTheCarrierDrops) {
  // The run ends at the question before C, so nothing of C is sent.
  RecordSent(2);
  EXPECT_EXIT(door::WriteMarkup("ABCDE"), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Recorded(), "AB");
}

}  // namespace
