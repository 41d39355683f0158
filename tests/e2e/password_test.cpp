// The password asked on the callback: three wrong entries, a caller who
// types nothing, a user without a password, and the carrier lost at the
// prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/callback_fixture.h"

namespace {

using namespace e2etest;
using PasswordTest = CallbackRun;

TEST_F(PasswordTest, ThreeWrongPasswordsHangUpAndFail) {
  Make();
  Start(Clock::Fast, ",autoanswer");
  ToCallNote('2');
  run.caller.Type("c");
  Expect(kCallback);
  // Blanks inside an entry count.
  for (const char* entry : {"wrong\r", "SECRET1\r", "SEC RET\r"}) {
    Expect(kPrompt);
    run.caller.Type(entry);
  }
  // One sentence before the hang-up.
  Expect(".......\r\n\r\nSorry, that is not the password on file, so your access has not been changed.\r\n" +
         std::string(kHungUp));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Count(run.caller.Received(), kPrompt), 3u);
  EXPECT_EQ(Users(), usersBefore);
  EXPECT_EQ(dir.Read("exclude.cfg"), "");
  EXPECT_EQ(LogMessages(dir),
            (std::vector<std::string>{"JANE ROE entered TELVER", "JANE ROE FAILED VALIDATION at 0123456789"}));
}

// A caller who answers the callback and then types nothing is ended after
// line 7's minute, on clocks twenty times faster: one line, then the
// hang-up and the FAILED line.
TEST_F(PasswordTest, SilentCallerAtThePasswordIsHungUpAndFails) {
  Make({}, "A\r\nATDT\r\n+++\r\nATH0\r\nTRUE\r\n\r\n1\r\n");
  Start(Clock::Fast, ",autoanswer");
  ToCallNote('2');
  ToPasswordPrompt();
  Expect("\r\n\r\nNo key for 1 minute, so this call ends here and your access has not been changed.\r\n" +
         std::string(kHungUp));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Users(), usersBefore);
  EXPECT_EQ(dir.Read("exclude.cfg"), "");
  EXPECT_EQ(LogMessages(dir),
            (std::vector<std::string>{"JANE ROE entered TELVER", "JANE ROE FAILED VALIDATION at 0123456789"}));
}

// User 4 has no password and no phone: the number typed with Edit # is the
// one stored, and the first entry, an empty one, is accepted.
TEST_F(PasswordTest, UserWithoutPasswordIsAcceptedAtOnce) {
  Make({"--user", "4"});
  Start(Clock::Fast, ",autoanswer");
  Expect("Press [RETURN]");
  run.caller.Type("\r");
  Expect("(C)ontinue, (E)dit #, (Q)uit: ");
  run.caller.Type("e");
  Expect("Enter Phone # (###-###-####): ");
  run.caller.Type("5551230000\r");
  Expect("(C)ontinue, (E)dit #, (Q)uit: ");
  run.caller.Type("c");
  Expect("Choose (1-3): ");
  run.caller.Type("3");
  Expect(kCallNoteMenu);
  util::PackedDate early = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1)));
  ToPasswordPrompt();
  run.caller.Type("\r");
  EXPECT_EQ(End(), 0);
  util::PackedDate late = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1)));
  EXPECT_EQ(Count(run.caller.Received(), kPrompt), 1u);
  Bytes after = Users();
  Bytes withEarly = Upgraded(usersBefore, Config(), 4, 1, "555-123-0000", early);
  Bytes withLate = Upgraded(usersBefore, Config(), 4, 1, "555-123-0000", late);
  EXPECT_TRUE(after == withEarly || after == withLate) << Differences(after, withLate);
  EXPECT_EQ(LogMessages(dir).back(), "OLAF NOPASS VALIDATED at 555-123-0000");
  EXPECT_EQ(dir.Read("exclude.cfg"), "1230000\r\n");
}

TEST_F(PasswordTest, CarrierLostAtThePasswordPrompt) {
  Make();
  Start(Clock::Fast, ",autoanswer");
  ToCallNote('1');
  ToPasswordPrompt();
  run.caller.Close();
  EXPECT_EQ(run.door.Wait(), 0);
  EXPECT_EQ(LogMessages(dir),
            (std::vector<std::string>{"JANE ROE entered TELVER", "JANE ROE FAILED VALIDATION at 0123456789"}));
  EXPECT_EQ(Users(), usersBefore);
  EXPECT_EQ(dir.Read("exclude.cfg"), "");
}

}  // namespace
