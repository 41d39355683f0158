// An outside call that rings in while the door dials is never the
// callback.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/callback_fixture.h"

namespace {

using namespace e2etest;

// The dial is answered BUSY or NO CARRIER, and meanwhile someone else who
// knows JANE ROE's password calls the BBS, whose modem answers outside calls
// by itself (S0=1). That call is not the callback: its caller is never
// asked anything, nothing is raised or listed, and the run fails.
struct OutsideCallRun {
  const char* dial;  // the dial= option
  const char* said;  // the modem's answer to each dial
};

void PrintTo(const OutsideCallRun& row, std::ostream* os) { *os << row.dial; }

class OutsideCallTest : public CallbackRun, public ::testing::WithParamInterface<OutsideCallRun> {};

TEST_P(OutsideCallTest, IsNeverTheCallback) {
  Make();
  Start(Clock::Fast, std::string(",S0=1,dial=") + GetParam().dial);
  ToCallNote('1');
  Continue();
  Expect("+++\r\nNO CARRIER\r\n");
  test::TelnetClient outside;
  ASSERT_TRUE(outside.Connect(run.port));
  // The outside caller answers whatever it is asked, the password too.
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline &&
         run.door.Output().find("No attempt reached the caller") == std::string::npos &&
         run.door.Output().find("your access raised") == std::string::npos) {
    run.door.WaitForOutput("\x01", 20, run.door.Output().size());
    outside.TakeWaiting();
    if (!answered && outside.Received().find("Password: ") != std::string::npos) {
      answered = true;
      outside.Type("SECRET\r");
    }
  }
  EXPECT_EQ(End(), 0);
  const std::string console = run.door.Output();
  EXPECT_EQ(Count(console, std::string("\nModem: ") + GetParam().said + "\n"), 4u) << console;
  EXPECT_NE(console.find("No attempt reached the caller: no callback.\n"), std::string::npos) << console;
  EXPECT_EQ(outside.Received().find("Password"), std::string::npos) << outside.Received();
  EXPECT_EQ(LogMessages(dir), (std::vector<std::string>{"JANE ROE entered TELVER", kJaneFailed}));
  EXPECT_EQ(Users(), usersBefore);
  EXPECT_EQ(dir.Read("exclude.cfg"), "");
}

INSTANTIATE_TEST_SUITE_P(AfterTheDial, OutsideCallTest,
                         ::testing::Values(OutsideCallRun{"busy", "BUSY"}, OutsideCallRun{"nocarrier", "NO CARRIER"}),
                         [](const auto& test) { return std::string(test.param.dial); });

}  // namespace
