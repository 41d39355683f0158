// How the caller's first call ends before the dial: by the escape, by the
// hang-up that follows it, or not at all, when nothing may be dialled.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/callback_fixture.h"

namespace {

using namespace e2etest;

// How the first call ends decides whether the door may dial: the modem's
// guard time against the door's ten-tick wait, a delay method that does not
// wait at all, a modem that ignores DTR. The caller answers the ring by
// hand.
struct FirstCallRun {
  const char* name;
  Clock clock;
  const char* options;
  enum Outcome { ByEscape, ByHangUp, NotEnded } outcome;
};

void PrintTo(const FirstCallRun& row, std::ostream* os) { *os << row.name; }

class FirstCallTest : public CallbackRun, public ::testing::WithParamInterface<FirstCallRun> {};

TEST_P(FirstCallTest, EndsBeforeTheDialOrNothingIsDialled) {
  const FirstCallRun& row = GetParam();
  Make();
  Start(row.clock, row.options);
  ToCallNote('1');
  const std::string excludeBefore = dir.Read("exclude.cfg");
  util::PackedDate early = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1)));
  Continue();
  const std::string noteEnd = "the modems to establish to correct connect speed...";
  const size_t dialFrom = run.caller.Received().find(noteEnd) + noteEnd.size();
  const bool validated = row.outcome == FirstCallRun::ByEscape || row.outcome == FirstCallRun::ByHangUp;
  if (validated) {
    // The escape reached the modem, or went to the caller as data and the
    // call was hung up; either way the call ended before the ring.
    Expect(row.outcome == FirstCallRun::ByEscape ? "+++\r\nNO CARRIER\r\n\r\nRING\r\n"
                                                 : "+++ATH0\r\n\r\nNO CARRIER\r\n\r\nRING\r\n");
    AnswerAndLogIn("2400");
  }
  EXPECT_EQ(End(), 0);
  util::PackedDate late = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1)));
  const std::string& caller = run.caller.Received();
  const std::string console = run.door.Output();

  EXPECT_EQ(console.find(kHungUpByDtr) != std::string::npos, row.outcome == FirstCallRun::ByHangUp) << console;
  if (validated) {
    // The password was asked once, on the callback.
    EXPECT_EQ(Count(caller, kPrompt), 1u);
    EXPECT_GT(caller.find(kPrompt), caller.find("CONNECT 2400")) << caller;
    ExpectValidated(early, late);
    return;
  }
  // Nothing was dialled over the caller's own call: the caller, who would
  // have read the dial command as data, got the sentence instead, and
  // QuitDoor's strings, which are data too.
  EXPECT_EQ(Rest(dialFrom), std::string("+++ATH0\r\n\r\n\r\n") + kCannotHangUp + kHangUpAsData);
  EXPECT_NE(console.find("  The BBS could not hang up this call and so cannot call you back;\n"
                         "  please tell the Sysop.\n"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("Neither the escape nor hanging up ended the first call: no callback.\n"), std::string::npos)
      << console;
  EXPECT_EQ(console.find("Dialling"), std::string::npos) << console;
  EXPECT_EQ(caller.find(kPrompt), std::string::npos);
  EXPECT_EQ(Users(), usersBefore);
  EXPECT_EQ(dir.Read("exclude.cfg"), excludeBefore);
  EXPECT_EQ(LogMessages(dir),
            (std::vector<std::string>{"JANE ROE entered TELVER", "JANE ROE FAILED VALIDATION at 0123456789"}));
}

INSTANTIATE_TEST_SUITE_P(Ends, FirstCallTest,
                         ::testing::Values(FirstCallRun{"Guard500ByTheEscape", Clock::Real, "", FirstCallRun::ByEscape},
                                           FirstCallRun{"Guard1000ByHangUp", Clock::Real, ",guard=1000",
                                                        FirstCallRun::ByHangUp},
                                           // The attempts wait in real time whatever the delay method.
                                           FirstCallRun{"NoWaitsByHangUp", Clock::NoWaits, "", FirstCallRun::ByHangUp},
                                           FirstCallRun{"DtrIgnoredIsNotDialledOver", Clock::Real,
                                                        ",guard=1000,dtr=ignore", FirstCallRun::NotEnded}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
