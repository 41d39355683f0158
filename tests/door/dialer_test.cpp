// The call note and the dial at the service seam: the modem strings and
// their waits, the hang-up of a first call that the escape did not end,
// four attempts of 801 passes, the connect text read after the carrier, the
// speed table and the re-opening of the port. The tick waits and the
// monotonic clock run on a clock that moves on at every look.
#include "door/dialer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "bbsdata/doorcfg.h"
#include "host/tickdelay.h"
#include "tests/door/door_fixture.h"

namespace {

using doortest::DoorTest;
using doortest::Spelled;
using F = test::FakeHostComm;

constexpr double kTickMs = 65536.0 / 1193182.0 * 1000.0;

class DialerTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    bbsdata::DoorConfig.dialPrefix = "ATDT";
    bbsdata::DoorConfig.escapeString = "+++";
    bbsdata::DoorConfig.hangupString = "ATH0";
    door::DialNumber = "10123456789";
    door::DialStarted = false;
    bbsdata::BbsConfig[bbsdata::cfg::commPort] = 1;
    bbsdata::BbsConfig[bbsdata::cfg::speedCode] = 5;
    util::Store16(bbsdata::BbsConfig, bbsdata::cfg::portParameter, 0x1234);
    bbsdata::BbsConfig[bbsdata::cfg::delayMethod] = 1;
    host::DelayMethod = 1;
    host::OpenPort(1, 5, 0x1234, 0);
    line.calls.clear();
    // Each test's console starts on a fresh line.
    platform::console::EndLineIfNeeded();
    console.Clear();
  }

  // Every byte sent with the clock's time when it was sent.
  void RecordTimes() {
    line.onCall = [this](F& f, const platform::Registers& r) {
      Guard(f, r);
      if (r.ax == F::kSendChar) times.push_back({static_cast<char>(r.bx & 0xFF), doortest::ClockMs()});
    };
  }
  // A modem that takes the escape: the first call ends with the hang-up
  // string, and the dial command connects at once.
  void EscapeEndsTheCall() {
    line.onCall = [](F& f, const platform::Registers& r) {
      Guard(f, r);
      if (f.sent.ends_with("ATH0\r\n")) f.carrier = false;
      if (f.sent.ends_with("ATDT 10123456789\r\n")) f.carrier = true;
    };
  }
  // The carrier comes up, with `connect` typed by the modem, at the n-th
  // carrier question after the dial command; `before` is typed at the first
  // one.
  void AnswerAt(size_t n, std::string connect, std::string before = "") {
    line.carrier = false;
    line.onCall = [=, count = size_t{0}](F& f, const platform::Registers& r) mutable {
      Guard(f, r);
      if (r.ax != F::kCarrier || f.sent.find("ATDT") == std::string::npos) return;
      ++count;
      if (count == 1) f.Type(before);
      if (count == n) {
        f.Type(connect);
        f.carrier = true;
      }
    };
  }
  const platform::Registers& LastOpenRegisters() const {
    static const platform::Registers none{};
    for (auto it = line.calls.rbegin(); it != line.calls.rend(); ++it) {
      if (it->in.ax == F::kOpenPort) return it->in;
    }
    return none;
  }
  // The speed code and fixed-speed flag of the last port opening.
  std::pair<uint16_t, uint16_t> LastOpen() const {
    const platform::Registers& r = LastOpenRegisters();
    return {r.cx, r.si};
  }

  struct Sent {
    char c;
    long long ms;
  };
  std::vector<Sent> times;
  platform::sys::ScopedTable clock{doortest::FastClock()};
};

TEST_F(DialerTest, NeverAnsweredDialsFourTimesThenReopensThePort) {
  line.carrier = false;
  door::DialCaller();
  EXPECT_TRUE(door::DialStarted);
  std::string dial = "ATDT 10123456789\r\n";
  EXPECT_EQ(Spelled(line.sent), Spelled("+++ATH0\r\n" + dial + dial + dial + dial));
  // The purges come first, then one before each attempt and one per pass.
  std::vector<uint16_t> commands = line.Commands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[0], F::kPurgeOutput);
  EXPECT_EQ(commands[1], F::kPurgeInput);
  EXPECT_EQ(line.Count(F::kPurgeInput), 1u + 4 * (1 + 801));
  // One look after the escape finds the first call ended; no hang-up.
  EXPECT_EQ(line.Count(F::kCarrier), 1u + 4 * 801);
  EXPECT_EQ(line.Count(F::kHangUp), 0u);
  EXPECT_EQ(line.Count(F::kClosePort), 1u);
  EXPECT_EQ(line.Count(F::kOpenPort), 1u);
  EXPECT_EQ(LastOpen(), std::make_pair(uint16_t{5}, uint16_t{0}));
  // The sysop sees each attempt on a line of its own, with the seconds it
  // waited; the caller gets nothing of it.
  EXPECT_TRUE(std::regex_match(console.Text(), std::regex("Dialling 10123456789, attempt 1 of 4: [1-9][0-9]* s\n"
                                                          "Dialling 10123456789, attempt 2 of 4: [1-9][0-9]* s\n"
                                                          "Dialling 10123456789, attempt 3 of 4: [1-9][0-9]* s\n"
                                                          "Dialling 10123456789, attempt 4 of 4: [1-9][0-9]* s\n"
                                                          "CONNECT: \n")))
      << Spelled(console.Text());
  EXPECT_EQ(line.sent.find("attempt"), std::string::npos);
}

TEST_F(DialerTest, EscapeHangUpAndDialWaitTheirTicks) {
  EscapeEndsTheCall();
  auto modem = line.onCall;
  line.onCall = [this, modem](F& f, const platform::Registers& r) {
    modem(f, r);
    if (r.ax == F::kSendChar) times.push_back({static_cast<char>(r.bx & 0xFF), doortest::ClockMs()});
  };
  door::DialCaller();
  std::string sent;
  for (const Sent& s : times) sent += s.c;
  ASSERT_EQ(Spelled(sent), Spelled("+++ATH0\r\nATDT 10123456789\r\n"));
  // Each wait first meets the clock's next step, so it may last one step
  // (10 ms here) longer than its ticks.
  double escapeWait = static_cast<double>(times[3].ms - times[2].ms);
  double hangupWait = static_cast<double>(times[9].ms - times[8].ms);
  EXPECT_GE(escapeWait, 10 * kTickMs - 10);
  EXPECT_LE(escapeWait, 10 * kTickMs + 30);
  EXPECT_GE(hangupWait, 100 * kTickMs - 10);
  EXPECT_LE(hangupWait, 100 * kTickMs + 30);
}

TEST_F(DialerTest, CarrierAtTheFirstPassEndsAfterOneDialAndOneTick) {
  EscapeEndsTheCall();
  door::DialCaller();
  EXPECT_EQ(Spelled(line.sent), Spelled("+++ATH0\r\nATDT 10123456789\r\n"));
  // The look that finds the first call ended, then the first pass.
  EXPECT_EQ(line.Count(F::kCarrier), 2u);
  EXPECT_EQ(line.Count(F::kPurgeInput), 3u);
}

// The modem took the escape and the hang-up string as data: HangUp ends
// the call, the door waits for the carrier to fall, and only then dials.
TEST_F(DialerTest, FirstCallThatTheEscapeDidNotEndIsHungUpBeforeTheDial) {
  line.onCall = [looks = 0, hungUp = false, answered = false](F& f, const platform::Registers& r) mutable {
    Guard(f, r);
    if (r.ax == F::kHangUp) hungUp = true;
    // The carrier falls at the third look after the hang-up.
    if (hungUp && r.ax == F::kCarrier && ++looks == 3) f.carrier = false;
    if (!answered && f.sent.ends_with("ATDT 10123456789\r\n")) {
      answered = true;
      f.carrier = true;
      f.Type("CONNECT 9600\r\n");
    }
  };
  door::DialCaller();
  EXPECT_EQ(Spelled(line.sent), Spelled("+++ATH0\r\nATDT 10123456789\r\n"));
  // HangUp comes after the escape's strings and before any byte of the dial.
  std::vector<uint16_t> commands = line.Commands();
  auto hangUp = std::find(commands.begin(), commands.end(), F::kHangUp);
  ASSERT_NE(hangUp, commands.end());
  EXPECT_EQ(std::count(commands.begin(), hangUp, F::kSendChar), 9);
  EXPECT_EQ(line.Count(F::kHangUp), 1u);
  EXPECT_EQ(bbsdata::SpeedCode(), 7);
  EXPECT_EQ(console.Text(), "The escape did not end the first call; hanging up ended it.\n"
                            "Dialling 10123456789, attempt 1 of 4: 0 s\n"
                            "CONNECT: 9600\n");
}

using DialerDeathTest = DialerTest;

// A HangUp that does nothing (a modem set to ignore DTR, a line without
// DCD): the door gives the call five seconds to drop, then never dials over
// the caller's own call.
TEST_F(DialerDeathTest, CallThatDoesNotEndIsNeverDialledOver) {
  for (uint8_t method : {uint8_t{1}, uint8_t{3}}) {
    SCOPED_TRACE("delay method " + std::to_string(method));
    host::DelayMethod = method;
    line.carrier = true;
    RecordSent();
    std::filesystem::remove("telver.log");
    std::filesystem::remove("sent.bytes");
    door::DialNumber = "3456789";
    bbsdata::SetUserPhone(bbsdata::CurrentUser, "3456789");
    EXPECT_EXIT(
        {
          const long long before = doortest::ClockMs();
          auto modem = line.onCall;
          line.onCall = [&](F& f, const platform::Registers& r) {
            modem(f, r);
            // The wait is over: it lasted five seconds on the monotonic
            // clock, whatever the delay method.
            if (r.ax == F::kSendChar && f.sent.ends_with("  The BBS") && doortest::ClockMs() - before < 5000) std::abort();
          };
          door::DialCaller();
        },
        ::testing::ExitedWithCode(0), "");
    const std::string sent = Recorded();
    EXPECT_EQ(sent.find("ATDT"), std::string::npos) << Spelled(sent);
    EXPECT_NE(sent.find("  The BBS could not hang up this call and so cannot call you back;\r\n"
                        "  please tell the Sysop.\r\n"),
              std::string::npos)
        << Spelled(sent);
    // QuitDoor's own hang-up follows, as after every dial.
    EXPECT_TRUE(sent.ends_with("+++ATH0\r\n")) << Spelled(sent);
    EXPECT_NE(ReadFile("telver.log").find(" FAILED VALIDATION at 3456789\r\n"), std::string::npos)
        << ReadFile("telver.log");
  }
}

TEST_F(DialerTest, ConnectSpeedTable) {
  const struct {
    std::string connect;
    uint8_t code;  // 5 (as loaded) when nothing matches
    std::string shown;
  } rows[] = {
      {"CONNECT 1200\r\n", 4, "1200"},     {"CONNECT 2400\r\n", 5, "2400"},
      {"CONNECT 4800\r\n", 6, "4800"},     {"CONNECT 9600\r\n", 7, "9600"},
      {"CONNECT 19200\r\n", 8, "19200"},   {"CONNECT 38400\r\n", 9, "38400"},
      {"CONNECT 7200\r\n", 10, "7200"},    {"CONNECT 12000\r\n", 11, "12000"},
      {"CONNECT 14400\r\n", 12, "14400"},  {"CONNECT 16800\r\n", 13, "16800"},
      {"CONNECT 14400/ARQ\r\n", 12, "14400"},
      // Further digits after the speed: no row matches exactly.
      {"CONNECT 14400/V42 2\r\n", 5, "14400422"},
      {"CONNECT 300\r\n", 5, "300"},
      {"NO CARRIER\r\n", 5, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Spelled(row.connect));
    bbsdata::BbsConfig[bbsdata::cfg::speedCode] = 5;
    line.calls.clear();
    console.Clear();
    AnswerAt(3, row.connect);
    door::DialCaller();
    EXPECT_EQ(bbsdata::SpeedCode(), row.code);
    EXPECT_EQ(LastOpen(), std::make_pair(uint16_t{row.code}, uint16_t{0}));
    EXPECT_EQ(console.Text(), "Dialling 10123456789, attempt 1 of 4: 0 s\nCONNECT: " + row.shown + "\n");
  }
}

TEST_F(DialerTest, ConnectTextHoldsOnlyWhatCameAfterTheLastPurge) {
  line.purgeClearsKeys = true;
  // The modem's echo and a CONNECT 9600 typed earlier are purged away.
  AnswerAt(4, "CONNECT 14400\r\n", "ATDT 10123456789\r\nCONNECT 9600\r\n");
  door::DialCaller();
  EXPECT_EQ(bbsdata::SpeedCode(), 12);
  EXPECT_TRUE(line.keys.empty());
}

TEST_F(DialerTest, LockedSpeedReopensAtTheLockedCodeAndStillStoresTheSpeed) {
  bbsdata::BbsConfig[bbsdata::cfg::speedLocked] = 1;
  bbsdata::BbsConfig[bbsdata::cfg::lockedSpeedCode] = 9;
  AnswerAt(1, "CONNECT 14400/ARQ\r\n");
  door::DialCaller();
  EXPECT_EQ(bbsdata::SpeedCode(), 12);
  EXPECT_EQ(LastOpen(), std::make_pair(uint16_t{9}, uint16_t{1}));
  const platform::Registers& open = LastOpenRegisters();
  EXPECT_EQ(open.bx, 1u);
  EXPECT_EQ(open.dx, 0x1234u);
}

TEST_F(DialerTest, PortZeroIsReopenedWithoutAServiceCall) {
  bbsdata::BbsConfig[bbsdata::cfg::commPort] = 0;
  host::OpenPort(0, 5, 0, 0);
  line.calls.clear();
  AnswerAt(1, "CONNECT 2400\r\n");
  door::DialCaller();
  EXPECT_EQ(line.Count(F::kOpenPort), 0u);
  EXPECT_EQ(line.Count(F::kClosePort), 0u);
}

using DialerNoServiceTest = DoorTest;

TEST_F(DialerNoServiceTest, WithoutTheServiceTheCarrierIsThereAtOnce) {
  platform::sys::ScopedTable clock(doortest::FastClock());
  test::FakeHostComm absent(false);
  host::RemoteIoStartup();
  bbsdata::DoorConfig.dialPrefix = "ATDT";
  door::DialNumber = "3456789";
  bbsdata::BbsConfig[bbsdata::cfg::speedCode] = 5;
  door::DialCaller();
  EXPECT_TRUE(door::DialStarted);
  EXPECT_EQ(bbsdata::SpeedCode(), 5);
  EXPECT_EQ(console.Text(), "CONNECT: \n");
}

using CallNoteDeathTest = DoorTest;

TEST_F(CallNoteDeathTest, ContinueShowsTheReminderAndQuitEndsTheRun) {
  Terminal(0, 0);
  WriteFile("callnote.txt", "Hang up now.\r\n");
  line.TypeWhenSent("(Q)uit: ", "c");
  door::ShowCallNote();
  const std::string expected =
      Markup({"\\cr\\cr\\rd  Remember to type \\lrATA \\rd[\\lrRETURN\\rd] to force your modem to answer the phone!",
              "\\cr\\lr  NOTE:  Upon connection, you may have to press the return key once or twice to force",
              "\\cr        the modems to establish to correct connect speed..."});
  const std::string& got = line.sent;
  EXPECT_NE(got.find("\r\nHang up now.\r\n"), std::string::npos) << Spelled(got);
  ASSERT_GE(got.size(), expected.size());
  EXPECT_EQ(Spelled(got.substr(got.size() - expected.size())), Spelled(expected));
  EXPECT_EQ(door::DialStarted, false);

  line.TypeWhenSent("(Q)uit: ", "q");
  RecordSent();
  EXPECT_EXIT(door::ShowCallNote(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Recorded().find("Remember"), std::string::npos);
}

}  // namespace
