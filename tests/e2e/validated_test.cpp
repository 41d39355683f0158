// A callback that validates, with the host's real tick waits: the record
// raised with preset A, the closing screen or validate.txt, the hang-up,
// the number listed or not as telver.cfg's last line says, the log, and
// the password left nowhere.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/e2e/callback_fixture.h"

namespace {

using namespace e2etest;

// The validated runs with the real waits: the table differs in telver.cfg's
// last line and in whether validate.txt is there.
struct ValidatedRun {
  const char* name;
  bool excludeValidated;
  bool validateTxt;
  char form;
  const char* dialled;
};

void PrintTo(const ValidatedRun& row, std::ostream* os) { *os << row.name; }

class ValidatedTest : public CallbackRun, public ::testing::WithParamInterface<ValidatedRun> {};

TEST_P(ValidatedTest, UpgradesTheRecordLogsAndHangsUp) {
  const ValidatedRun& row = GetParam();
  Make({}, std::string("A\r\nATDT\r\n+++\r\nATH0\r\n") + (row.excludeValidated ? "TRUE" : "FALSE") + "\r\n");
  const char* closing = "Validated: call again whenever you wish.\r\n";
  if (row.validateTxt) {
    dir.Write("validate.txt", closing);
  } else {
    std::filesystem::remove(dir.File("validate.txt"));
    // A negative limit and a ratio above 127 in the summary.
    size_t block = PresetAt(1) + bbsdata::preset::access;
    PatchConfig(block + bbsdata::access::transferRatio, {200, 0xFB, 0xFF});
  }
  Start(Clock::Real, ",autoanswer");
  ToCallNote(row.form);
  util::PackedDate early = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1)));
  Continue();
  // The first call ends, then the callback rings and the caller's modem
  // answers it.
  Expect("+++\r\nNO CARRIER\r\n\r\nRING\r\n\r\nCONNECT 2400\r\n\r\n  Welcome back!");
  Expect(kPrompt);
  run.caller.Type(" secret \r");
  Expect("........\r\n");
  size_t closingAt = seen_;
  EXPECT_EQ(End(), 0);
  util::PackedDate late = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1)));

  // The closing screen, then the hang-up: the escape reaches the caller,
  // the hang-up string the modem, which drops the call.
  std::string shown = Rest(closingAt);
  if (row.validateTxt) {
    EXPECT_EQ(shown, std::string(closing) + "+++\r\nNO CARRIER\r\n");
  } else {
    auto value = [&](size_t field) {
      return std::to_string(util::LoadI16(Config(), PresetAt(1) + bbsdata::preset::access + field));
    };
    EXPECT_EQ(shown,
              "  Thank you for your time.  Your access has now been upgraded!\r\n\r\n"
              "You may call back whenever you wish.\r\n\r\n\r\n"
              "Message Base Access: " +
                  value(bbsdata::access::messageAccess) +
                  "\r\nFile Access        : " + value(bbsdata::access::fileAccess) +
                  "\r\nUp/Download Ratio  : 200\r\nTime Limit Per Day : -5"
                  "\r\nTime Limit Per Call: " +
                  value(bbsdata::access::callTimeLimit) + "\r\n\r\n+++\r\nNO CARRIER\r\n");
  }
  EXPECT_EQ(Count(run.caller.Received(), kPrompt), 1u);
  EXPECT_NE(run.door.Output().find("CONNECT: 2400"), std::string::npos) << run.door.Output();

  ExpectValidated(early, late);
  EXPECT_EQ(dir.Read("exclude.cfg"), row.excludeValidated ? std::string(row.dialled) + "\r\n" : "");
  ExpectNowhere("secret");
}

INSTANTIATE_TEST_SUITE_P(Runs, ValidatedTest,
                         ::testing::Values(ValidatedRun{"ExcludedAfterwardsWithValidateTxt", true, true, '1',
                                                        "10123456789"},
                                           ValidatedRun{"NotExcludedWithTheSummary", false, false, '3', "3456789"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
