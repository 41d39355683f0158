// QuitDoor, the one planned end of a run: the modem is hung up only after a
// dial, and a dial that did not validate leaves its line in telver.log,
// through the run's exit hook.
// The tick waits run on a clock that moves on at every look.
#include "door/run.h"

#include <gtest/gtest.h>

#include <fstream>

#include "bbsdata/doorcfg.h"
#include "platform/sys.h"
#include "tests/door/door_fixture.h"
#include "util/bytes.h"

namespace {

using doortest::DoorTest;
using doortest::Spelled;
using F = test::FakeHostComm;
using doortest::FastClock;

using RunDeathTest = DoorTest;

TEST_F(RunDeathTest, QuitDoorHangsUpOnlyAfterTheDial) {
  struct {
    const char* name;
    bool dialStarted, validated;
    std::string modem;  // bytes and commands, in order
    std::string log;
  } cases[] = {
      // The port is closed by the exit hook alone, with no hang-up.
      {"before the dial", false, false, "[C]", ""},
      // Nobody said why: the caller is told that nothing changed.
      {"failed", true, false,
       "<CR><LF><CR><LF>Sorry, your access has not been changed.<CR><LF>+++ATH0<CR><LF>[H][C][H]",
       " 5-07-93 12:0 - JANE ROE FAILED VALIDATION at 0123456789\r\n"},
      {"validated", true, true, "+++ATH0<CR><LF>[H][C][H]", ""},
  };
  platform::sys::ScopedTable clock(FastClock());
  util::StoreShortStr(bbsdata::CurrentUser, bbsdata::user::name, bbsdata::user::nameCapacity, "JANE ROE");
  bbsdata::SetUserPhone(bbsdata::CurrentUser, "0123456789");
  bbsdata::DoorConfig.escapeString = "+++";
  bbsdata::DoorConfig.hangupString = "ATH0";
  const std::string trace = (dir_ / "modem.trace").string();
  line.onCall = [trace](F& f, const platform::Registers& r) {
    Guard(f, r);
    std::string seen;
    if (r.ax == F::kSendChar) seen.assign(1, static_cast<char>(r.bx & 0xFF));
    if (r.ax == F::kHangUp) seen = "[H]";
    if (r.ax == F::kClosePort) seen = "[C]";
    if (!seen.empty()) std::ofstream(trace, std::ios::binary | std::ios::app) << seen;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(trace);
    std::filesystem::remove("telver.log");
    door::DialStarted = c.dialStarted;
    door::Validated = c.validated;
    host::OpenPort(1, 6, 0, 0);
    EXPECT_EXIT(door::QuitDoor(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Spelled(ReadFile(trace)), c.modem);
    EXPECT_EQ(ReadFile("telver.log"), c.log);
  }
}

}  // namespace
