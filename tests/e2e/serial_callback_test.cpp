// Whole telver runs on a serial line: a real pseudo-terminal whose Hayes
// modem is played at the seam (tests/support/scripted_modem.h), its DCD and
// DTR included, in a child on a sample BBS, with the door's clock on which
// waits cost nothing. The caller answers the door's prompts; when the door
// dials, the modem's dial answers as the row says, and an outside caller
// who knows JANE ROE's password dials the BBS, whose modem answers by itself
// (S0=1). Only the callee's CONNECT is a callback: the outside caller is
// never asked anything, nothing is raised or listed, and the run ends with
// the failure logged; and a modem that gives numeric results validates
// nobody.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "hostcomm/hostcomm.h"
#include "tests/support/scripted_modem.h"
#include "tests/support/whole_run.h"

namespace {

using hostcomm::DialAnswer;

bool AnswersAsJane(std::string_view fresh, std::string& keys) {
  return sweep::ReplyTo(fresh, "0123456789", "SECRET", keys) != sweep::Prompt::None;
}

struct SerialRun {
  const char* name;
  DialAnswer dial;
  bool outsideCall;
  bool numeric = false;
  bool quiet = false;
  bool validated = false;
  const char* console = "";  // a line the sysop sees
};

void PrintTo(const SerialRun& row, std::ostream* os) { *os << row.name; }

class SerialCallbackTest : public ::testing::TestWithParam<SerialRun> {};

TEST_P(SerialCallbackTest, OnlyTheCalleesConnectValidates) {
  const SerialRun& row = GetParam();
  sweep::Sample sample;
  ASSERT_TRUE(sample.ok());
  sample.Restore();
  sweep::SharedText outside(1 << 20);
  const int code = sweep::RunInChild(sample.Path(), [&] {
    platform::sys::ScopedTable clock(test::FastClock());
    hostcomm::ModemSettings settings;
    settings.autoAnswer = true;  // the callee's modem answers the first ring
    settings.dialAnswer = row.dial;
    settings.answerRing = 1;
    settings.numericResults = row.numeric;
    settings.quietResults = row.quiet;
    test::SeamModem modem(settings);
    modem.caller.answer = AnswersAsJane;
    modem.outside.answer = AnswersAsJane;
    modem.outside.seen = [&](std::string_view piece) { outside.Append(piece); };
    modem.outsideAtDial = row.outsideCall ? 1 : 0;
    platform::sys::ScopedTable played(modem.Table());
    ::setenv("HOSTCOMM", ("serial:" + modem.Device()).c_str(), 1);
    hostcomm::Install();
    sweep::TelverStartupsAndRun(sample.Path());
  });
  const std::string console = sweep::ReadText(sample.File("console.txt"));
  EXPECT_EQ(code, 0) << console;
  const std::vector<std::string> log = sweep::LogMessages(sweep::ReadText(sample.File("telver.log")));
  const std::string user = sweep::ReadText(sample.File("USER.SL2"));
  const std::string list = sweep::ReadText(sample.File("exclude.cfg"));
  if (row.validated) {
    EXPECT_EQ(log, (std::vector<std::string>{"JANE ROE entered TELVER", "JANE ROE VALIDATED at 012-345-6789"}));
    EXPECT_NE(user, sample.Pristine("USER.SL2"));
    EXPECT_NE(list, sample.Pristine("exclude.cfg"));
  } else {
    EXPECT_EQ(log, (std::vector<std::string>{"JANE ROE entered TELVER", "JANE ROE FAILED VALIDATION at 0123456789"}))
        << console;
    EXPECT_EQ(user, sample.Pristine("USER.SL2"));
    EXPECT_EQ(list, sample.Pristine("exclude.cfg"));
    EXPECT_NE(console.find("No attempt reached the caller: no callback.\n"), std::string::npos) << console;
  }
  EXPECT_NE(console.find(row.console), std::string::npos) << console;
  // Whoever called in was asked nothing: at most the modems' words and the
  // door's modem strings reached that caller.
  EXPECT_EQ(outside.Text().find("Password"), std::string::npos) << outside.Text();
  EXPECT_EQ(outside.Text().find("Welcome"), std::string::npos) << outside.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Dials, SerialCallbackTest,
    ::testing::Values(SerialRun{"BusyThenAnOutsideCall", DialAnswer::Busy, true, false, false, false, "Modem: BUSY\n"},
                      SerialRun{"NoCarrierThenAnOutsideCall", DialAnswer::NoCarrier, true, false, false, false,
                                "Modem: NO CARRIER\n"},
                      SerialRun{"NothingThenAnOutsideCall", DialAnswer::Silent, true, false, false, false,
                                "An outside call rang in: not the callback"},
                      SerialRun{"AQuietModemAndAnOutsideCall", DialAnswer::Silent, true, false, true, false,
                                "A call came up without the modem's CONNECT for the dial"},
                      SerialRun{"NumericBusyThenAnOutsideCall", DialAnswer::Busy, true, true, false, false,
                                "The modem answers with numeric result codes (V0)"},
                      SerialRun{"NumericAndTheCalleeAnswers", DialAnswer::Rings, false, true, false, false,
                                "The modem answers with numeric result codes (V0)"},
                      SerialRun{"TheCalleeAnswers", DialAnswer::Rings, false, false, false, true,
                                "Modem: CONNECT 2400\n"},
                      SerialRun{"TheCalleeAnswersWithAnOutsideCallWaiting", DialAnswer::Rings, true, false, false, true,
                                "CONNECT: 2400\n"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
