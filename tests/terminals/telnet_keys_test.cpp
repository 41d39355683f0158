// A caller on today's terminals, over the simulated telnet line with a
// real telnet client: BS and DEL erase, arrow keys move the light bars
// with ANSI and are ignored elsewhere, every cleared screen is homed, and
// an echoed "+++" inside typing keeps the line while the door's own
// escape still hangs the modem up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/telver_session.h"

namespace {

using test::TelverSession;
using test::TempDir;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TelnetKeysTest : public ::testing::Test {
 protected:
  void Begin(const std::string& ansi) {
    ASSERT_TRUE(test::MakeSampleBbs(dir.Path(), {"--ansi", ansi}));
    ASSERT_TRUE(run.Start(dir.Path(), {}, "telnet:127.0.0.1:0,autoanswer"));
    ASSERT_TRUE(run.ConnectCaller()) << run.door.Output();
  }
  // Waits for `text` after what was seen so far; returns what came before it.
  std::string Expect(const std::string& text, int timeoutMs = 30000) {
    EXPECT_TRUE(run.caller.WaitFor(text, timeoutMs, seen_)) << "waiting for:\n"
                                                            << text << "\ngot:\n"
                                                            << run.caller.Received().substr(seen_);
    size_t at = run.caller.Received().find(text, seen_);
    if (at == std::string::npos) return "";
    std::string before = run.caller.Received().substr(seen_, at - seen_);
    seen_ = at + text.size();
    return before;
  }
  // What the caller received since the last Expect, after a moment.
  std::string Pending(int ms = 300) {
    run.caller.WaitFor("\x01never\x01", ms, seen_);
    return run.caller.Received().substr(seen_);
  }

  TempDir dir;
  TelverSession run;
  size_t seen_ = 0;
};

// The confirmation bar's texts as an ANSI caller receives them.
const std::string kBarEditBySpace = "\x1b[0;31m C\x1b[1;35montinue \x1b[0;1;44m Edit # \x1b[0;31m Q\x1b[1;35muit ";
const std::string kBarQuit = "\x1b[0;31m C\x1b[1;35montinue  \x1b[0;31mE\x1b[1;35mdit # \x1b[0;1;44m Quit ";
const std::string kBarContinue = "\x1b[0;1;44m Continue \x1b[0;31m E\x1b[1;35mdit #  \x1b[0;31mQ\x1b[1;35muit ";
const std::string kRestore = "\x1b[u";

TEST_F(TelnetKeysTest, AnsiCallerEditsWithDelAndBsAndMovesTheBarsWithArrowsToAValidation) {
  Begin("1");
  Expect("\x1b[2J\x1b[H");
  Expect("RETURN");
  // An arrow is no RETURN, and its letters are no key either.
  run.caller.Type("\x1b[C\x1bOM");
  run.caller.Type("\r");
  Expect("Our system will try to call you back at this number: \x1b[1;33m012-345-6789");
  Expect(kBarContinue);

  // Right and down move the highlight, left and up move it back; nothing is
  // chosen: the right arrow's "C" is not Continue.
  run.caller.Type("\x1b[C");
  Expect(kRestore + kBarEditBySpace);
  run.caller.Type("\x1bOB");
  Expect(kRestore + kBarQuit);
  run.caller.Type("\x1b[D\x1bOA");
  Expect(kRestore + kBarEditBySpace + kRestore + kBarContinue);
  run.caller.Type("\x1b[B");
  Expect(kRestore + kBarEditBySpace);
  run.caller.Type("\x1b[A");
  Expect(kRestore + kBarContinue);
  EXPECT_EQ(Pending(), "");

  // Edit #: an arrow leaves the line as it is; DEL and BS both erase; a
  // "+++" typed inside the number is neither echoed nor kept, so it never
  // reaches the BBS's modem.
  run.caller.Type("e");
  Expect("Enter Phone # (###-###-####): \x1b[1;33m");
  run.caller.Type(
      "01\x1b[D2+++\x7f"
      "234\b"
      "4567890123\r");
  EXPECT_EQ(Expect("\x1b[2J\x1b[H"), "012\b \b2-34\b \b45-6789");
  Expect("number: \x1b[1;33m012-345-6789");
  Expect(kBarContinue);
  run.caller.Type("c");
  Expect("\x1b[1;35m3\x1b[0;36m): ");
  run.caller.Type("\x1b[2~3");  // Insert's sequence holds a 2, which is no form

  // The call note's menu: the arrows move its bar too.
  Expect("\x1b[0;1;44m Continue \x1b[0;31m Q\x1b[1;35muit");
  run.caller.Type("\x1b[C");
  Expect(kRestore + " \x1b[0;31mC\x1b[1;35montinue \x1b[0;1;44m Quit ");
  run.caller.Type("\x1bOD");
  Expect(kRestore + "\x1b[0;1;44m Continue \x1b[0;31m Q\x1b[1;35muit ");
  run.caller.Type("\r");
  Expect("the modems to establish to correct connect speed...");

  // The door's own escape, sent right after those texts, still puts the
  // modem in command mode: its hang-up reaches the caller.
  Expect("\r\nNO CARRIER\r\n", 20000);
  Expect("\r\nRING\r\n\r\nCONNECT 2400\r\n", 20000);
  Expect("Please enter your Password: ");
  run.caller.Type(
      "SX\x7f"
      "ECRZ\bET\r");
  EXPECT_EQ(Expect("\x1b[2J\x1b[H"), "\x1b[0;35m..\b \b....\b \b..");
  // The closing screen, then the hang-up, all sent before the line closes.
  Expect("\r\nNO CARRIER\r\n", 20000);
  EXPECT_EQ(run.door.Wait(), 0);
  run.caller.WaitClosed();
  EXPECT_NE(dir.Read("telver.log").find("JANE ROE VALIDATED at 012-345-6789"), std::string::npos)
      << dir.Read("telver.log");

  // Both hang-ups went to the modem in command mode, none to the caller.
  const std::string& all = run.caller.Received();
  EXPECT_EQ(all.find("ATH"), std::string::npos);
  EXPECT_EQ(all.find("ATD"), std::string::npos);
  // Every cleared screen was homed.
  EXPECT_GE(Count(all, "\x1b[2J"), 4u);
  EXPECT_EQ(Count(all, "\x1b[2J"), Count(all, "\x1b[2J\x1b[H"));
  // The local console is no terminal here: the door's sequences are left
  // out, so no ESC shows there as a glyph.
  EXPECT_EQ(run.door.Output().find("\u2190["), std::string::npos) << run.door.Output();
}

TEST_F(TelnetKeysTest, WithoutAnsiTheArrowsAreIgnoredAtBothMenus) {
  Begin("0");
  Expect("Press [RETURN]");
  run.caller.Type("\r");
  Expect("(C)ontinue, (E)dit #, (Q)uit: ");
  run.caller.Type("\x1b[C\x1bOB\x1b[D\x1bOA");
  EXPECT_EQ(Pending(), "");
  run.caller.Type("c");
  Expect("Continue");
  Expect("Choose (1-3): ");
  run.caller.Type("3");
  Expect("(C)ontinue or (Q)uit: ");
  run.caller.Type("\x1b[C\x1bOC\x1b[D");
  EXPECT_EQ(Pending(), "");
  run.caller.Type("q");
  Expect("Quit");
  EXPECT_EQ(run.door.Wait(), 0);
  run.caller.WaitClosed();
  EXPECT_EQ(run.caller.Received().substr(seen_), "");
  EXPECT_EQ(Count(run.caller.Received(), "\x1b"), 0u);
}

}  // namespace
