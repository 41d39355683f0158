// The call note and the dial at the service seam: the modem strings and
// their waits, the hang-up of a first call that the escape did not end
// (whatever the comm port), up to four attempts, what the modem answers to
// each (only a CONNECT with the carrier is the callback; every other final
// result ends the attempt, a RING or a carrier without CONNECT is another
// call, numeric results validate nobody), the speed table and the
// re-opening of the port. The tick waits and the monotonic clock run on a
// clock that moves on at every look.
#include "door/dialer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "bbsdata/doorcfg.h"
#include "host/tickdelay.h"
#include "platform/exit.h"
#include "tests/door/door_fixture.h"

namespace {

using doortest::DoorTest;
using doortest::Spelled;
using F = test::FakeHostComm;

constexpr double kTickMs = 65536.0 / 1193182.0 * 1000.0;
const std::string kDial = "ATDT 10123456789\r\n";

// What the modem does at the n-th look at the carrier after a dial
// command: types `typed` to the door and, unless -1, sets the carrier.
struct Event {
  int look;
  std::string typed;
  int carrier = -1;
};
// The modem's doing after each dial command in turn; the last repeats.
using DialScripts = std::vector<std::vector<Event>>;

// The local console of a death test's child, kept in a file.
ssize_t ConsoleToFile(int fd, const void* buf, size_t n) {
  if (fd != 1) return platform::sys::Defaults().write(fd, buf, n);
  std::ofstream("console.bytes", std::ios::binary | std::ios::app)
      .write(static_cast<const char*>(buf), static_cast<std::streamsize>(n));
  return static_cast<ssize_t>(n);
}

class DialerTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // A dial that ends the run where a test expects a callback would end
    // the test program with exit code 0, which passes for success.
    runMayEnd = false;
    previousHook = platform::CurrentExitHook();
    platform::SetExitHook(&AbortUnlessTheRunMayEnd);
    bbsdata::DoorConfig.dialPrefix = "ATDT";
    bbsdata::DoorConfig.escapeString = "+++";
    bbsdata::DoorConfig.hangupString = "ATH0";
    door::DialNumber = "10123456789";
    door::DialStarted = false;
    bbsdata::SetUserPhone(bbsdata::CurrentUser, "10123456789");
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

  void TearDown() override {
    if (platform::CurrentExitHook() == &AbortUnlessTheRunMayEnd) platform::SetExitHook(previousHook);
    DoorTest::TearDown();
  }
  static void AbortUnlessTheRunMayEnd() {
    platform::SetExitHook(previousHook);
    if (runMayEnd) return;
    std::fputs("the run ended where a callback was expected\n", stderr);
    std::abort();
  }
  static inline bool runMayEnd = false;
  static inline platform::ExitHook previousHook = nullptr;

  // A modem that takes the escape (the first call ends with the hang-up
  // string) and then answers each dial as `dials` says. DTR dropped ends
  // any call. The trace file gets the caller's bytes, "[H]" for each
  // HangUp and "[typed ...]" for what the modem typed.
  void Modem(DialScripts dials) {
    line.carrier = true;
    line.purgeClearsKeys = true;
    line.onCall = [dials, count = size_t{0}, looks = 0](F& f, const platform::Registers& r) mutable {
      Guard(f, r);
      std::string trace = F::BytesSent(r);
      // The bytes of this call count as sent already.
      const std::string sent = f.sent + trace;
      if (!trace.empty() && sent.ends_with("ATH0\r\n") && count == 0) f.carrier = false;
      if (!trace.empty() && sent.ends_with(kDial)) {
        ++count;
        looks = 0;
      }
      if (r.ax == F::kHangUp) {
        f.carrier = false;
        trace += "[H]";
      }
      if (r.ax == F::kCarrier && count > 0) {
        ++looks;
        for (const Event& e : dials[std::min(count, dials.size()) - 1]) {
          if (e.look != looks) continue;
          f.Type(e.typed);
          if (e.carrier >= 0) f.carrier = e.carrier == 1;
          trace += "[typed " + e.typed + "]" + (e.carrier == 1 ? "[carrier]" : "");
        }
      }
      if (!trace.empty()) std::ofstream("trace.txt", std::ios::binary | std::ios::app) << trace;
    };
  }
  // The callee answers the first dial at the n-th look: `connect` and the
  // carrier with it.
  void AnswerAt(int n, std::string connect) { Modem({{{n, connect, 1}}}); }

  // DialCaller in a death test's child: the run ends through QuitDoor.
  void ExpectTheRunEnds() {
    std::filesystem::remove("telver.log");
    std::filesystem::remove("trace.txt");
    std::filesystem::remove("console.bytes");
    platform::sys::Table t = platform::sys::Current();
    t.write = &ConsoleToFile;
    platform::sys::ScopedTable tee(t);
    EXPECT_EXIT(
        {
          runMayEnd = true;
          door::DialCaller();
          std::abort();  // it returned: a callback was taken
        },
        ::testing::ExitedWithCode(0), "");
    platform::console::Flush();
  }
  std::string Trace() { return ReadFile("trace.txt"); }
  std::string Console() {
    std::string text = ReadFile("console.bytes");
    return text;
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

using DialerDeathTest = DialerTest;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each final result other than CONNECT ends its attempt at once, and the
// next dial follows; four of them end the run with the failure logged. A
// modem that says nothing is waited for the whole 801 ticks each time.
TEST_F(DialerDeathTest, EveryOtherFinalResultEndsTheAttemptAndFourEndTheRun) {
  const struct {
    std::string said;
    bool quick;
  } rows[] = {
      {"\r\nBUSY\r\n", true},
      {"\r\nNO CARRIER\r\n", true},
      {"\r\nNO ANSWER\r\n", true},
      {"\r\nNO DIALTONE\r\n", true},
      {"\r\nNO DIAL TONE\r\n", true},
      {"\r\nERROR\r\n", true},
      {"\r\nDELAYED 30\r\n", true},
      {"\r\nBLACKLISTED\r\n", true},
      {"\r\nOK\r\n", true},
      {"\r\nVOICE\r\n", true},
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Spelled(row.said));
    Modem({{{2, "ATDT 10123456789\r" + row.said}}});
    ExpectTheRunEnds();
    const std::string trace = Trace();
    EXPECT_EQ(Count(trace, kDial), 4u) << Spelled(trace);
    // QuitDoor's own strings end the run.
    EXPECT_TRUE(trace.ends_with("+++ATH0\r\n[H][H]")) << Spelled(trace);
    EXPECT_NE(ReadFile("telver.log").find(" FAILED VALIDATION at 10123456789\r\n"), std::string::npos);
    const std::string shown = Console();
    const std::string word = row.said.empty() ? "" : row.said.substr(2, row.said.size() - 4);
    if (row.quick) {
      EXPECT_EQ(Count(shown, "\nModem: " + word + "\n"), 4u) << shown;
      EXPECT_EQ(Count(shown, ", attempt 4 of 4: 0 s\n"), 1u) << shown;
    } else {
      EXPECT_TRUE(std::regex_search(shown, std::regex("attempt 4 of 4: 4[34] s\n"))) << shown;
      EXPECT_EQ(shown.find("Modem: "), std::string::npos) << shown;
    }
    // The echo of the dial command is no answer of the modem's.
    EXPECT_EQ(shown.find("Modem: ATDT"), std::string::npos) << shown;
    EXPECT_NE(shown.find("No attempt reached the caller: no callback.\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("CONNECT: "), std::string::npos) << shown;
  }
}

// Another call after a failed dial is never the callback, whether the
// modem answers it by itself (RING, CONNECT and the carrier), says nothing
// of it (a carrier without CONNECT, or a CONNECT typed over it later), or
// gives numeric results, which no attempt can prove.
TEST_F(DialerDeathTest, AnOutsideCallOrANumericResultIsNeverTheCallback) {
  const struct {
    const char* name;
    DialScripts dials;
    const char* shown;  // on the console
  } rows[] = {
      {"busy, then a call rings in and is answered",
       {{{2, "\r\nBUSY\r\n"}, {3, "\r\nRING\r\n"}, {4, "\r\nCONNECT 2400\r\n", 1}}},
       "An outside call rang in: not the callback"},
      {"a silent dial, then a call rings in and is answered",
       {{{300, "\r\nRING\r\n"}, {301, "\r\nCONNECT 2400\r\n", 1}}},
       "An outside call rang in: not the callback"},
      {"ring and connect at once",
       {{{5, "\r\nRING\r\n\r\nCONNECT 2400\r\n", 1}}},
       "An outside call rang in: not the callback"},
      {"a carrier without a word",
       {{{40, "", 1}}},
       "A call came up without the modem's CONNECT for the dial: not the callback; hanging up."},
      {"a CONNECT typed long after the carrier",
       {{{40, "", 1}, {400, "CONNECT 2400\r\n"}}},
       "A call came up without the modem's CONNECT for the dial"},
      {"numeric busy, then ring and connect",
       {{{2, "7\r"}, {3, "2\r"}, {4, "10\r", 1}}},
       "The modem answers with numeric result codes (V0): no callback can be proven; set V1.\n"},
      {"numeric connect from the callee", {{{3, "10\r", 1}}}, "The modem answers with numeric result codes (V0)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Modem(row.dials);
    ExpectTheRunEnds();
    const std::string trace = Trace();
    const std::string shown = Console();
    EXPECT_NE(shown.find(row.shown), std::string::npos) << shown;
    EXPECT_NE(shown.find("No attempt reached the caller: no callback.\n"), std::string::npos) << shown;
    EXPECT_NE(ReadFile("telver.log").find(" FAILED VALIDATION at 10123456789\r\n"), std::string::npos);
    // The other call is hung up before the next dial, and nothing but the
    // modem's strings ever reached it: it was asked nothing.
    for (size_t up = trace.find("[carrier]"); up != std::string::npos; up = trace.find("[carrier]", up + 1)) {
      EXPECT_LT(trace.find("[H]", up), trace.find("ATDT", up)) << Spelled(trace);
    }
    std::string bytes = std::regex_replace(trace, std::regex("\\[[^\\]]*\\]"), "");
    bytes = std::regex_replace(bytes, std::regex("\\+\\+\\+ATH0\r\n|ATDT 10123456789\r\n"), "");
    EXPECT_EQ(Spelled(bytes), "") << Spelled(trace);
    EXPECT_EQ(shown.find("CONNECT: "), std::string::npos) << shown;
  }
}

// A call that is not the callback and that hanging up does not end: no
// more dialling, and whoever is on it is told nothing, not even that the
// access was not changed: only the modem's strings reach it.
TEST_F(DialerDeathTest, AnOtherCallThatDoesNotEndIsToldNothing) {
  Modem({{{40, "", 1}}});
  line.onCall = [modem = line.onCall, stuck = false](F& f, const platform::Registers& r) mutable {
    modem(f, r);
    if (f.carrier && f.sent.find(kDial) != std::string::npos) stuck = true;
    if (stuck) f.carrier = true;
  };
  ExpectTheRunEnds();
  EXPECT_NE(Console().find("Hanging up did not end that call: no more dialling."), std::string::npos) << Console();
  const std::string trace = Trace();
  const std::string after = trace.substr(trace.find("[carrier]"));
  std::string bytes = std::regex_replace(after, std::regex("\\[[^\\]]*\\]"), "");
  EXPECT_EQ(Spelled(bytes), "+++ATH0<CR><LF>") << Spelled(trace);
  EXPECT_NE(ReadFile("telver.log").find(" FAILED VALIDATION at 10123456789\r\n"), std::string::npos);
}

// A RING is dropped at once (DTR), and the next dial waits until the line
// has been quiet for eight seconds; the callee's CONNECT on that dial is
// the callback.
TEST_F(DialerTest, AfterARingTheNextDialWaitsForQuietAndCanStillConnect) {
  Modem({{{2, "\r\nRING\r\n"}, {60, "\r\nRING\r\n"}}, {{3, "\r\nCONNECT 14400/ARQ\r\n", 1}}});
  std::vector<long long> ringAt, dialAt;
  auto modem = line.onCall;
  line.onCall = [&](F& f, const platform::Registers& r) {
    const size_t keys = f.keys.size();
    modem(f, r);
    if (f.keys.size() > keys) ringAt.push_back(doortest::ClockMs());
    if (r.ax == F::kSendChar && (f.sent + F::BytesSent(r)).ends_with(kDial)) dialAt.push_back(doortest::ClockMs());
  };
  door::DialCaller();
  ASSERT_EQ(ringAt.size(), 3u) << console.Text();
  ASSERT_EQ(dialAt.size(), 2u);
  EXPECT_GE(dialAt[1] - ringAt[1], 8000);
  EXPECT_EQ(bbsdata::SpeedCode(), 12);
  // Each RING dropped DTR; no other hang-up came.
  EXPECT_EQ(line.Count(F::kHangUp), 2u);
  const std::string shown = console.Text();
  EXPECT_TRUE(std::regex_match(shown, std::regex("Dialling 10123456789, attempt 1 of 4: 0 s\n"
                                                 "Modem: RING\n"
                                                 "An outside call rang in: not the callback; the modem is kept from "
                                                 "answering it.\n"
                                                 "Modem: RING\n"
                                                 "Dialling 10123456789, attempt 2 of 4: 0 s\n"
                                                 "Modem: CONNECT 14400/ARQ\n"
                                                 "CONNECT: 14400\n")))
      << shown;
}

// The callee's answers that lead to the callback: a busy first attempt, the
// modem's informative lines and its echo, a carrier that comes a moment
// before its CONNECT.
TEST_F(DialerTest, TheCalleesConnectWithTheCarrierIsTheCallback) {
  const struct {
    const char* name;
    DialScripts dials;
    size_t dialled;
    uint8_t code;
  } rows[] = {
      {"at once", {{{1, "\r\nCONNECT 2400\r\n", 1}}}, 1, 5},
      {"busy first", {{{2, "\r\nBUSY\r\n"}}, {{4, "\r\nCONNECT 9600\r\n", 1}}}, 2, 7},
      {"echo and informative lines",
       {{{1, "ATDT 10123456789\r"},
         {3, "\r\nRINGING\r\n\r\nCARRIER 14400\r\n\r\nPROTOCOL: LAPM\r\n"},
         {5, "\r\nCONNECT 14400/ARQ\r\n", 1}}},
       1,
       12},
      {"carrier a moment first", {{{3, "", 1}, {5, "\r\nCONNECT 4800\r\n"}}}, 1, 6},
      {"connect a moment first", {{{3, "\r\nCONNECT 4800\r\n"}, {6, "", 1}}}, 1, 6},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove("trace.txt");
    bbsdata::BbsConfig[bbsdata::cfg::speedCode] = 5;
    line.calls.clear();
    console.Clear();
    Modem(row.dials);
    door::DialCaller();
    EXPECT_EQ(Count(Trace(), kDial), row.dialled) << Spelled(Trace());
    EXPECT_EQ(bbsdata::SpeedCode(), row.code);
    EXPECT_EQ(line.Count(F::kHangUp), 0u);
    EXPECT_EQ(console.Text().find("Modem: ATDT"), std::string::npos) << console.Text();
  }
}

TEST_F(DialerTest, EscapeHangUpAndDialWaitTheirTicks) {
  AnswerAt(1, "\r\nCONNECT 2400\r\n");
  auto modem = line.onCall;
  line.onCall = [this, modem](F& f, const platform::Registers& r) {
    modem(f, r);
    if (r.ax == F::kSendChar) times.push_back({static_cast<char>(r.bx & 0xFF), doortest::ClockMs()});
  };
  door::DialCaller();
  std::string sent;
  for (const Sent& s : times) sent += s.c;
  ASSERT_EQ(Spelled(sent), Spelled("+++ATH0\r\n" + kDial));
  // Each wait first meets the clock's next step, so it may last one step
  // (10 ms here) longer than its ticks.
  double escapeWait = static_cast<double>(times[3].ms - times[2].ms);
  double hangupWait = static_cast<double>(times[9].ms - times[8].ms);
  EXPECT_GE(escapeWait, host::kEscapeGuardTicks * kTickMs - 10);
  EXPECT_LE(escapeWait, host::kEscapeGuardTicks * kTickMs + 30);
  EXPECT_GE(hangupWait, 100 * kTickMs - 10);
  EXPECT_LE(hangupWait, 100 * kTickMs + 40);
}

TEST_F(DialerTest, CallbackAtTheFirstPassEndsAfterOneDialAndOneTick) {
  AnswerAt(1, "\r\nCONNECT 2400\r\n");
  door::DialCaller();
  EXPECT_EQ(Spelled(line.sent), Spelled("+++ATH0\r\n" + kDial));
  // The look that finds the first call ended, the look before the dial,
  // then the first pass.
  EXPECT_EQ(line.Count(F::kCarrier), 3u);
  // The purge of the dial's start only: the modem's answers are read.
  EXPECT_EQ(line.Count(F::kPurgeInput), 1u);
  EXPECT_EQ(console.Text(), "Dialling 10123456789, attempt 1 of 4: 0 s\nModem: CONNECT 2400\nCONNECT: 2400\n");
}

// The modem took the escape and the hang-up string as data: HangUp ends
// the call, the door waits for the carrier to fall, and only then dials.
// So it does whatever the comm port: with port 0 the door opens no port,
// and the service still serves the caller's call.
TEST_F(DialerTest, FirstCallThatTheEscapeDidNotEndIsHungUpBeforeTheDial) {
  for (uint8_t port : {uint8_t{1}, uint8_t{0}}) {
    SCOPED_TRACE("comm port " + std::to_string(port));
    bbsdata::BbsConfig[bbsdata::cfg::commPort] = port;
    host::OpenPort(port, 5, 0, 0);
    line.calls.clear();
    line.sent.clear();
    line.carrier = true;
    console.Clear();
    line.onCall = [looks = 0, hungUp = false, answered = false](F& f, const platform::Registers& r) mutable {
      Guard(f, r);
      if (r.ax == F::kHangUp) hungUp = true;
      // The carrier falls at the third look after the hang-up.
      if (hungUp && r.ax == F::kCarrier && ++looks == 3) f.carrier = false;
      if (!answered && f.sent.ends_with(kDial)) {
        answered = true;
        f.carrier = true;
        f.Type("CONNECT 9600\r\n");
      }
    };
    door::DialCaller();
    EXPECT_EQ(Spelled(line.sent), Spelled("+++ATH0\r\n" + kDial));
    // HangUp comes after the escape's strings and before any byte of the dial.
    std::vector<uint16_t> commands = line.Commands();
    auto hangUp = std::find(commands.begin(), commands.end(), F::kHangUp);
    ASSERT_NE(hangUp, commands.end());
    EXPECT_EQ(std::count(commands.begin(), hangUp, F::kSendChar), 9);
    EXPECT_EQ(line.Count(F::kHangUp), 1u);
    EXPECT_EQ(bbsdata::SpeedCode(), 7);
    EXPECT_EQ(console.Text(),
              "The escape did not end the first call; hanging up ended it.\n"
              "Dialling 10123456789, attempt 1 of 4: 0 s\n"
              "Modem: CONNECT 9600\n"
              "CONNECT: 9600\n");
  }
}

// A HangUp that does nothing (a modem set to ignore DTR, a line without
// DCD): the door gives the call five seconds to drop, then never dials over
// the caller's own call, whatever the delay method and the comm port.
TEST_F(DialerDeathTest, CallThatDoesNotEndIsNeverDialledOver) {
  for (uint8_t method : {uint8_t{1}, uint8_t{3}}) {
    for (uint8_t port : {uint8_t{1}, uint8_t{0}}) {
      SCOPED_TRACE("delay method " + std::to_string(method) + ", comm port " + std::to_string(port));
      host::DelayMethod = method;
      bbsdata::BbsConfig[bbsdata::cfg::commPort] = port;
      host::OpenPort(port, 5, 0, 0);
      line.carrier = true;
      RecordSent();
      std::filesystem::remove("telver.log");
      std::filesystem::remove("sent.bytes");
      door::DialNumber = "3456789";
      bbsdata::SetUserPhone(bbsdata::CurrentUser, "3456789");
      EXPECT_EXIT(
          {
            runMayEnd = true;
            const long long before = doortest::ClockMs();
            auto modem = line.onCall;
            line.onCall = [&](F& f, const platform::Registers& r) {
              modem(f, r);
              // The wait is over: it lasted five seconds on the monotonic
              // clock, whatever the delay method.
              if (r.ax == F::kSendChar && f.sent.ends_with("  The BBS") && doortest::ClockMs() - before < 5000)
                std::abort();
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
}

TEST_F(DialerTest, ConnectSpeedTable) {
  const struct {
    std::string connect;
    uint8_t code;  // 5 (as loaded) when nothing matches
    std::string shown;
  } rows[] = {
      {"CONNECT 1200", 4, "1200"},
      {"CONNECT 2400", 5, "2400"},
      {"CONNECT 4800", 6, "4800"},
      {"CONNECT 9600", 7, "9600"},
      {"CONNECT 19200", 8, "19200"},
      {"CONNECT 38400", 9, "38400"},
      {"CONNECT 7200", 10, "7200"},
      {"CONNECT 12000", 11, "12000"},
      {"CONNECT 14400", 12, "14400"},
      {"CONNECT 16800", 13, "16800"},
      {"CONNECT 14400/ARQ", 12, "14400"},
      // Further digits after the speed: no row matches exactly.
      {"CONNECT 14400/V42 2", 5, "14400422"},
      {"CONNECT 300", 5, "300"},
      // A modem that names no speed (X0).
      {"CONNECT", 5, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.connect);
    bbsdata::BbsConfig[bbsdata::cfg::speedCode] = 5;
    line.calls.clear();
    console.Clear();
    AnswerAt(3, "\r\n" + row.connect + "\r\n");
    door::DialCaller();
    EXPECT_EQ(bbsdata::SpeedCode(), row.code);
    EXPECT_EQ(LastOpen(), std::make_pair(uint16_t{row.code}, uint16_t{0}));
    EXPECT_EQ(console.Text(),
              "Dialling 10123456789, attempt 1 of 4: 0 s\nModem: " + row.connect + "\nCONNECT: " + row.shown + "\n");
  }
}

// What the caller typed on the first call, and the modem's answers to the
// hang-up, are read and put aside before the dial: only the dial's own
// CONNECT gives the speed.
TEST_F(DialerTest, TheConnectIsTheDialsOwn) {
  Modem({{{2, "\r\nCONNECT 14400\r\n", 1}}});
  line.purgeClearsKeys = false;
  line.Type("CONNECT 9600\r\nATH0\r\r\nOK\r\n");
  door::DialCaller();
  EXPECT_EQ(bbsdata::SpeedCode(), 12);
  EXPECT_TRUE(line.keys.empty());
  EXPECT_EQ(console.Text().find("9600"), std::string::npos) << console.Text();
}

TEST_F(DialerTest, LockedSpeedReopensAtTheLockedCodeAndStillStoresTheSpeed) {
  bbsdata::BbsConfig[bbsdata::cfg::speedLocked] = 1;
  bbsdata::BbsConfig[bbsdata::cfg::lockedSpeedCode] = 9;
  AnswerAt(1, "\r\nCONNECT 14400/ARQ\r\n");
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
  AnswerAt(1, "\r\nCONNECT 2400\r\n");
  door::DialCaller();
  EXPECT_EQ(line.Count(F::kOpenPort), 0u);
  EXPECT_EQ(line.Count(F::kClosePort), 0u);
}

using DialerNoServiceDeathTest = DoorTest;

// Without the service no modem answers: nothing proves a callback, and the
// run ends with the failure logged.
TEST_F(DialerNoServiceDeathTest, WithoutTheServiceNoCallbackIsMade) {
  platform::sys::ScopedTable clock(doortest::FastClock());
  test::FakeHostComm absent(false);
  host::RemoteIoStartup();
  bbsdata::DoorConfig.dialPrefix = "ATDT";
  door::DialNumber = "3456789";
  bbsdata::SetUserPhone(bbsdata::CurrentUser, "3456789");
  EXPECT_EXIT(
      {
        door::DialCaller();
        std::abort();
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_NE(ReadFile("telver.log").find(" FAILED VALIDATION at 3456789\r\n"), std::string::npos);
}

using DialerCallNoteDeathTest = DoorTest;

TEST_F(DialerCallNoteDeathTest, ContinueShowsTheReminderAndQuitEndsTheRun) {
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
