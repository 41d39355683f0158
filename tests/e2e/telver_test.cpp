// telver as a real process on a sample BBS: the caller on the simulated
// telnet line walks through the introduction, the confirmation of the
// stored number and the dial form up to the call note; and the ways a run
// ends early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/telver_session.h"

namespace {

using test::LogMessages;
using test::MakeSampleBbs;
using test::TelverSession;
using test::TempDir;

// The confirmation screen without ANSI or RIP, showing `phone`.
std::string Confirmation(const std::string& phone) {
  return "Our system will try to call you back at this number: " + phone +
         "  If this \r\nnumber is incorrect, please choose (E)dit # to change the phone number\r\n\r\n\r\n"
         "(C)ontinue, (E)dit #, (Q)uit: ";
}

// The call note's menu without ANSI, where these runs quit.
constexpr const char* kCallNoteMenu = "(C)ontinue or (Q)uit: ";

std::string DialForms(const std::string& phone) {
  return "\r\n\r\n  What phone number should be used for our system to call you:"
         "\r\n                    (1)  1-" +
         phone + "\r\n                    (2)  1-" + phone.substr(4) + "\r\n                    (3)  " +
         phone.substr(4) + "\r\n\r\nChoose (1-3): ";
}

class TelverTest : public ::testing::Test {
 protected:
  // A sample BBS for `options`, telver started on it, the caller connected
  // and through the introduction up to the confirmation screen.
  void Begin(std::vector<std::string> options = {"--ansi", "0"}, const std::string& prompt = "RETURN") {
    ASSERT_TRUE(MakeSampleBbs(dir.Path(), options));
    ASSERT_TRUE(run.Start(dir.Path()));
    ASSERT_TRUE(run.ConnectCaller()) << run.door.Output();
    ASSERT_TRUE(run.caller.WaitFor(prompt)) << run.caller.Received();
    run.caller.Type("\r");
  }
  void Expect(const std::string& text) {
    ASSERT_TRUE(run.caller.WaitFor(text, 30000, seen_)) << "waiting for:\n"
                                                        << text << "\ngot:\n"
                                                        << run.caller.Received().substr(seen_);
    seen_ = run.caller.Received().find(text, seen_) + text.size();
  }
  int End() {
    int code = run.door.Wait();
    run.caller.WaitClosed();
    return code;
  }

  TempDir dir;
  TelverSession run;
  size_t seen_ = 0;
};

TEST_F(TelverTest, IntroductionThenQuitAtTheConfirmation) {
  Begin();
  Expect("\r\nWelcome to the ");
  Expect("Press [RETURN]\r\n" + Confirmation("012-345-6789"));
  run.caller.Type("q");
  EXPECT_EQ(End(), 0);
  // Nothing follows the menu's word: no modem strings, no hang-up.
  std::string got = run.caller.Received();
  EXPECT_EQ(got.substr(got.size() - 4), "Quit");
  EXPECT_EQ(LogMessages(dir), std::vector<std::string>{"JANE ROE entered TELVER"});
  // The sysop's screen showed the same screens.
  EXPECT_NE(run.door.Output().find("number: 012-345-6789"), std::string::npos);
}

TEST_F(TelverTest, EachDialFormLeadsToTheCallNote) {
  for (const char* key : {"1", "2", "3"}) {
    SCOPED_TRACE(key);
    TempDir each;
    TelverSession session;
    // The number is in the board's own area code: all three forms.
    ASSERT_TRUE(MakeSampleBbs(each.Path(), {"--ansi", "0", "--user", "2", "--area-code", "098"}));
    ASSERT_TRUE(session.Start(each.Path()));
    ASSERT_TRUE(session.ConnectCaller());
    ASSERT_TRUE(session.caller.WaitFor("Press [RETURN]"));
    session.caller.Type("\r");
    ASSERT_TRUE(session.caller.WaitFor(Confirmation("098-765-4321")));
    session.caller.Type("c");
    ASSERT_TRUE(session.caller.WaitFor("Continue" + DialForms("098-765-4321"))) << session.caller.Received();
    session.caller.Type(std::string("x4\r") + key);
    ASSERT_TRUE(session.caller.WaitFor(kCallNoteMenu)) << session.caller.Received();
    session.caller.Type("q");
    EXPECT_EQ(session.door.Wait(), 0);
    EXPECT_EQ(LogMessages(each), std::vector<std::string>{"JOHN DOE entered TELVER"});
  }
}

// With the board's area code set, a number of another area code is offered
// form 1 alone, with the reason; the keys of forms 2 and 3 do nothing.
TEST_F(TelverTest, NumberOutsideTheAreaCodeIsDialledWhole) {
  Begin({"--ansi", "0", "--user", "2"});
  Expect(Confirmation("098-765-4321"));
  run.caller.Type("c");
  Expect(
      "Continue\r\n\r\n  What phone number should be used for our system to call you:"
      "\r\n                    (1)  1-098-765-4321"
      "\r\n\r\n  (2) and (3) reach only our own area code, 012, so this number needs (1)."
      "\r\n\r\nChoose (1): ");
  run.caller.Type("231");
  Expect(kCallNoteMenu);
  run.caller.Type("q");
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(LogMessages(dir), std::vector<std::string>{"JOHN DOE entered TELVER"});
}

TEST_F(TelverTest, ElevenDigitsAreCutAndEditReplacesTheNumber) {
  Begin({"--ansi", "0", "--user", "3", "--area-code", "none"});
  Expect(Confirmation("155-512-3456"));
  run.caller.Type("e");
  Expect("Edit #\r\n\r\nEnter Phone # (###-###-####): ");
  run.caller.Type("9876543210\r");
  Expect("987-654-3210" + Confirmation("987-654-3210"));
  run.caller.Type("c");
  Expect(DialForms("987-654-3210"));
  run.caller.Type("3");
  Expect(kCallNoteMenu);
  run.caller.Type("q");
  EXPECT_EQ(End(), 0);
}

TEST_F(TelverTest, EmptyNumberGetsTheNote) {
  Begin({"--ansi", "0", "--user", "4"});
  Expect(Confirmation("--"));
  run.caller.Type("c");
  Expect("Continue\r\n\r\nNOTE: Your phone # must contain atleast 10 digits! (012-345-6789)\r\n\r\nPress [RETURN]");
  run.caller.Type("\r");
  Expect("\r\n" + Confirmation("--"));
  run.caller.Type("q");
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(LogMessages(dir), std::vector<std::string>{"OLAF NOPASS entered TELVER"});
}

TEST_F(TelverTest, AnsiCallerGetsClearScreenAndTheBar) {
  Begin({"--ansi", "1", "--date-format", "1"});
  Expect("\x1b[2J\x1b[H\x1b[0;36mOur system will try to call you back at this number: \x1b[1;33m012-345-6789");
  Expect("\x1b[s\x1b[0;1;44m Continue \x1b[0;31m E\x1b[1;35mdit #  \x1b[0;31mQ\x1b[1;35muit ");
  run.caller.Type(" ");
  Expect("\x1b[u\x1b[0;31m C\x1b[1;35montinue \x1b[0;1;44m Edit # \x1b[0;31m Q\x1b[1;35muit ");
  run.caller.Type("\r");
  Expect("\x1b[u\r\n\r\n\x1b[0;36mEnter Phone # (###-###-####): \x1b[1;33m");
  run.caller.Type("012-345-6789\r");
  Expect("012-345-6789\x1b[2J");
  run.caller.Type("q");
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(LogMessages(dir, "/"), std::vector<std::string>{"JANE ROE entered TELVER"});
}

TEST_F(TelverTest, RipCallerGetsTheHeaderAndButtons) {
  Begin({"--ansi", "1", "--rip", "1"}, "<>Continue<>c`m|#|#|#\r\n");
  Expect("\r\n!|*|1K|#|#|#\r\n\x1b[2J\x1b[H\x1b[0;36mOur system will try to call you back");
  Expect(
      "\x1b[s!|1K|1B1Y0F0207QQ03010F0F0807000205070P001Y|1U0K8G00001V00<>Continue<>c\r\n"
      "!|1U318G00001X00<>Edit<>e|1B1Y0F0207QQ03040F0F0807000205070P001Y\r\n"
      "!|1UFA8G00002900<>Quit<>q|#|#|#\r\n");
  // A RIP button sends its small hot-key letter.
  run.caller.Type("c");
  // The header again before the dial form, without clearing the screens.
  Expect("\x1b[uContinue\r\n!|*|1K|#|#|#\r\n\r\n\r\n\x1b[1;37m  What phone number");
  Expect(
      "\r\n\r\n!|1K|1B1Y0F0207QQ03010F0F0807000205070P001Y|1U0K8G00001V00<>1<>1`m\r\n"
      "!|1U318G00001X00<>2<>2`m|1U5K8G00001X00<>3<>3`m|#|#|#\r\n");
  run.caller.Type("1");
  // The call note's buttons, where the caller quits.
  Expect("!|1UFA8G00002900<>Quit<>q|#|#|#\r\n");
  run.caller.Type("q");
  EXPECT_EQ(End(), 0);
}

TEST_F(TelverTest, CarrierLostAtAPrompt) {
  Begin();
  Expect(Confirmation("012-345-6789"));
  run.caller.Close();
  EXPECT_EQ(run.door.Wait(), 0);
  EXPECT_EQ(LogMessages(dir), std::vector<std::string>{"JANE ROE entered TELVER"});
}

TEST_F(TelverTest, OddTelverCfgLinesDoNotStopTheRun) {
  const char* files[] = {
      "a\r\nATDT\r\n+++\r\nATH0\r\ntrue\r\n",
      "Z \r\nATDT\r\n+++\r\nATH0\r\n  TRUE  \r\n",
      "\r\nATDT\r\n+++\r\nATH0\r\nTRUE.\r\n",
      "l\r\nATDT\r\n+++\r\nATH0\r\n",
      "B\r\nATDT 9,,0123456789\r\n+++\r\nATH0\r\nYES\r\n",
  };
  for (const char* cfg : files) {
    SCOPED_TRACE(cfg);
    TempDir each;
    TelverSession session;
    ASSERT_TRUE(MakeSampleBbs(each.Path(), {"--ansi", "0"}));
    each.Write("telver.cfg", cfg);
    ASSERT_TRUE(session.Start(each.Path()));
    ASSERT_TRUE(session.ConnectCaller());
    ASSERT_TRUE(session.caller.WaitFor("Press [RETURN]"));
    session.caller.Type("\r");
    ASSERT_TRUE(session.caller.WaitFor("(Q)uit: "));
    session.caller.Type("Q");
    EXPECT_EQ(session.door.Wait(), 0);
  }
}

// Runs that end before the caller's line is opened: no caller connects.
class TelverExitTest : public ::testing::Test {
 protected:
  int RunToEnd(const std::vector<std::string>& args = {}, const std::string& keyboard = "",
               const std::string& hostcomm = "") {
    test::ChildProcess door;
    std::vector<std::string> env;
    if (!hostcomm.empty()) env.push_back("HOSTCOMM=" + hostcomm);
    EXPECT_TRUE(door.Start(test::BinPath("telver"), args, dir.Path(), env));
    door.Type(keyboard);
    door.CloseInput();
    int code = door.Wait();
    output = door.Output();
    return code;
  }
  TempDir dir;
  std::string output;
};

TEST_F(TelverExitTest, LocalLogonIsRefused) {
  ASSERT_TRUE(MakeSampleBbs(dir.Path(), {"--remote", "0"}));
  EXPECT_EQ(RunToEnd({}, "\n", "telnet:127.0.0.1:0"), 0);
  EXPECT_EQ(output,
            "\n\nERROR: No Remote User Detected - TELVER will not work on local logons\n\n"
            "Press [ENTER] to return to the BBS\n");
  EXPECT_FALSE(dir.Exists("telver.log"));
}

// Standard error names where CONFIG.SL2 was looked for.
TEST_F(TelverExitTest, MissingConfigIsShownLoggedAndEndsWithTwo) {
  dir.Write("telver.cfg", "A\r\n");
  EXPECT_EQ(RunToEnd({}, "", "telnet:127.0.0.1:0"), 2);
  EXPECT_NE(output.find("\n\nERROR - Unable to open CONFIG.SL2 file..."), std::string::npos) << output;
  EXPECT_EQ(LogMessages(dir), std::vector<std::string>{"ERROR - Unable to open CONFIG.SL2 file..."});
  EXPECT_NE(output.find("telver: cannot find CONFIG.SL2 in the current folder ("), std::string::npos) << output;
  EXPECT_EQ(RunToEnd({"elsewhere"}, "", "telnet:127.0.0.1:0"), 2);
  EXPECT_NE(output.find("telver: cannot find CONFIG.SL2 in elsewhere/: file not found (error 2)"), std::string::npos)
      << output;
}

// The node file and the user file fail with the same words as CONFIG.SL2;
// standard error names the file that failed.
TEST_F(TelverExitTest, MissingNodeOrUserFileIsTheSameFailure) {
  for (const char* missing : {"NODES.SL2", "USER.SL2"}) {
    SCOPED_TRACE(missing);
    std::filesystem::remove_all(dir.Path());
    std::filesystem::create_directory(dir.Path());
    ASSERT_TRUE(MakeSampleBbs(dir.Path()));
    std::filesystem::remove(dir.File(missing));
    EXPECT_EQ(RunToEnd({}, "", "telnet:127.0.0.1:0"), 2);
    EXPECT_NE(output.find("\n\nERROR - Unable to open CONFIG.SL2 file..."), std::string::npos) << output;
    EXPECT_EQ(LogMessages(dir), std::vector<std::string>{"ERROR - Unable to open CONFIG.SL2 file..."});
    EXPECT_EQ(output.find("Waiting for a caller"), std::string::npos);
    EXPECT_NE(output.find(std::string("/") + missing + " for reading and writing: file not found (error 2)"),
              std::string::npos)
        << output;
  }
}

TEST_F(TelverExitTest, ConfigOfTheWrongSizeOrVersionEndsWithOne) {
  ASSERT_TRUE(MakeSampleBbs(dir.Path()));
  std::string config = dir.Read("CONFIG.SL2");
  ASSERT_EQ(config.size(), 6858u);
  std::string oldVersion = config;
  oldVersion[61] = static_cast<char>(199);
  oldVersion[62] = 0;
  for (const std::string& bytes : {config.substr(0, 6857), config + '\0', oldVersion}) {
    SCOPED_TRACE(bytes.size());
    dir.Write("CONFIG.SL2", bytes);
    EXPECT_EQ(RunToEnd(), 1);
    EXPECT_NE(output.find("Version mismatch -- Please run CONFIG program"), std::string::npos) << output;
    EXPECT_FALSE(dir.Exists("telver.log"));
  }
}

TEST_F(TelverExitTest, MissingTelverCfgEndsWithTwoAfterTheArrival) {
  ASSERT_TRUE(MakeSampleBbs(dir.Path()));
  std::filesystem::remove(dir.File("telver.cfg"));
  EXPECT_EQ(RunToEnd({}, "", "telnet:127.0.0.1:0"), 2);
  EXPECT_EQ(LogMessages(dir), std::vector<std::string>{"JANE ROE entered TELVER"});
  EXPECT_EQ(output.find("Waiting for a caller"), std::string::npos);
}

TEST_F(TelverExitTest, FirstArgumentIsCutToSixtyCharacters) {
  // A folder whose path with its slash is exactly 60 characters long.
  std::string base = dir.Path() + "/";
  std::string bbs = base + std::string(59 - base.size(), 'b');
  ASSERT_EQ(bbs.size() + 1, 60u);
  ASSERT_TRUE(std::filesystem::create_directory(bbs));
  // The data files where CONFIG.SL2's 45-character data path reaches them.
  std::string data = base + "data/";
  ASSERT_TRUE(std::filesystem::create_directory(data));
  ASSERT_TRUE(MakeSampleBbs(bbs, {"--remote", "0", "--data-path", data}));
  // Without the cut, the folder named would not exist and CONFIG.SL2 could
  // not be found; with it, the run reaches the local-logon check.
  EXPECT_EQ(RunToEnd({bbs + "/not-a-folder", "ignored"}, "\n"), 0);
  EXPECT_NE(output.find("ERROR: No Remote User Detected"), std::string::npos) << output;
}

TEST_F(TelverExitTest, UnusableLogIsTheFatalIoExit) {
  ASSERT_TRUE(MakeSampleBbs(dir.Path()));
  // A log the door cannot append to: a folder of that name.
  std::filesystem::create_directory(dir.File("telver.log"));
  dir.Write("telver.log/keep", "history");
  EXPECT_EQ(RunToEnd({}, "", "telnet:127.0.0.1:0"), 5);
  EXPECT_EQ(dir.Read("telver.log/keep"), "history");
}

}  // namespace
