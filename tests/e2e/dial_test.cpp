// The call note and the dial: the carrier lost at the note or while the
// phone rings, a dial nobody answers, and comm port 0 served as any port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/callback_fixture.h"

namespace {

using namespace e2etest;
using DialTest = CallbackRun;

TEST_F(DialTest, CarrierLostAtTheCallNote) {
  Make();
  Start(Clock::NoWaits);
  ToCallNote('1');
  run.caller.Close();
  EXPECT_EQ(run.door.Wait(), 0);
  EXPECT_EQ(LogMessages(dir), std::vector<std::string>{"JANE ROE entered TELVER"});
  EXPECT_EQ(Users(), usersBefore);
}

// The caller hangs up for good while the phone rings: the door dials on
// without a carrier and fails the validation.
TEST_F(DialTest, CarrierLostDuringTheDial) {
  Make();
  Start(Clock::Fast);
  ToCallNote('3');
  Continue();
  Expect("+++\r\nNO CARRIER\r\n\r\nRING\r\n");
  run.caller.Close();
  EXPECT_EQ(run.door.Wait(240000), 0);
  // Each dial ends in NO CARRIER: the callee has gone.
  EXPECT_EQ(Count(run.door.Output(), "Modem: NO CARRIER\n"), 4u) << run.door.Output();
  size_t end = run.door.Output().find("No attempt reached the caller: no callback.\n");
  ASSERT_NE(end, std::string::npos) << run.door.Output();
  EXPECT_EQ(run.door.Output().find("Password", end), std::string::npos);
  EXPECT_EQ(LogMessages(dir),
            (std::vector<std::string>{"JANE ROE entered TELVER", "JANE ROE FAILED VALIDATION at 0123456789"}));
  EXPECT_EQ(Users(), usersBefore);
}

// Nobody types ATA: each of the four dial commands rings the caller's phone
// fifteen times, two seconds apart, until the modem gives up after 30 s and
// says NO CARRIER, which ends the attempt.
TEST_F(DialTest, DialNeverAnsweredRingsFourTimesThenFails) {
  Make();
  Start(Clock::Fast);
  ToCallNote('1');
  Continue();
  size_t dialled = seen_;
  Expect("+++\r\nNO CARRIER\r\n\r\nRING\r\n");
  EXPECT_EQ(run.door.Wait(240000), 0);
  run.caller.WaitClosed();
  EXPECT_EQ(Count(Rest(dialled), "\r\nRING\r\n"), 4u * 15) << Rest(dialled);
  EXPECT_EQ(Count(Rest(dialled), "NO CARRIER"), 1u) << Rest(dialled);
  EXPECT_EQ(Rest(dialled).find("Password"), std::string::npos);
  // Each dial rang until its NO CARRIER, and the next followed at once.
  EXPECT_EQ(Count(run.door.Output(), "Modem: NO CARRIER\n"), 4u) << run.door.Output();
  EXPECT_NE(run.door.Output().find("No attempt reached the caller: no callback.\n"), std::string::npos)
      << run.door.Output();
  EXPECT_EQ(run.door.Output().find("CONNECT: "), std::string::npos) << run.door.Output();
  EXPECT_EQ(LogMessages(dir),
            (std::vector<std::string>{"JANE ROE entered TELVER", "JANE ROE FAILED VALIDATION at 0123456789"}));
  EXPECT_EQ(Users(), usersBefore);
  EXPECT_EQ(dir.Read("exclude.cfg"), "");
}

// Comm port 0 asks the service to open nothing, and the telnet line serves
// the caller all the same: the first call is seen to end, and the callback
// validates.
TEST_F(DialTest, CommPortZeroIsServedAsAnyPort) {
  Make({"--port", "0"});
  Start(Clock::Fast, ",autoanswer");
  util::PackedDate early = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1)));
  ToCallNote('1');
  ToPasswordPrompt();
  run.caller.Type("SECRET\r");
  EXPECT_EQ(End(), 0);
  ExpectValidated(early, host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1))));
}

}  // namespace
