// The simulated modems as a state machine: commands, rings and time-outs,
// the dial's answers, the result codes' forms and an outside call, driven
// by bytes and elapsed time alone, without waiting.
#include "hostcomm/modem.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using hostcomm::DialAnswer;
using hostcomm::ModemPair;
using hostcomm::ModemSettings;

void Door(ModemPair& m, const std::string& s) {
  for (char c : s) m.FromDoor(static_cast<uint8_t>(c));
}
void Caller(ModemPair& m, const std::string& s) {
  for (char c : s) m.FromCaller(static_cast<uint8_t>(c));
}
std::string Take(std::string& s) {
  std::string out;
  out.swap(s);
  return out;
}

// The door's escape: "+++", then the guard time's silence.
void Escape(ModemPair& m) {
  Door(m, "+++");
  m.Elapse(500);
}

// A call that stands, then the door's escape and hang-up.
ModemPair HungUp(const ModemSettings& settings = {}) {
  ModemPair m(settings);
  m.CallerConnected();
  Escape(m);
  Door(m, "ATH0\r\n");
  m.toCaller.clear();
  m.toDoor.clear();
  return m;
}

TEST(ModemTest, OnLineDataPassesUntilTheEscape) {
  ModemPair m(ModemSettings{});
  m.CallerConnected();
  EXPECT_TRUE(m.Carrier());
  Door(m, "a+b++c");
  Caller(m, "typed");
  EXPECT_EQ(Take(m.toCaller), "a+b++c");
  EXPECT_EQ(Take(m.toDoor), "typed");
  Escape(m);
  Door(m, "AT\r");
  EXPECT_EQ(Take(m.toCaller), "+++");  // the escape itself still goes out
  EXPECT_EQ(Take(m.toDoor), "AT\r\r\nOK\r\n");
  // In command mode on line: the carrier stays, the caller's data is held back.
  EXPECT_TRUE(m.Carrier());
  Caller(m, "lost");
  EXPECT_EQ(m.toDoor, "");
}

// Half a second of silence after "+++" makes it the escape; data within
// that time keeps the line, so an echoed "+++" inside typing never trips it.
TEST(ModemTest, TheEscapeNeedsTheGuardTimeAfterIt) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, uint32_t>> steps;  // door bytes, then silence
    bool command;
  } cases[] = {
      {"guard kept", {{"+++", 500}}, true},
      {"in steps", {{"+++", 200}, {"", 300}}, true},
      {"right after text", {{"NO CARRIER? bye+++", 500}}, true},
      {"one short", {{"+++", 499}}, false},
      {"typed inside a line", {{"1", 120}, {"+", 120}, {"+", 120}, {"+", 120}, {"2", 600}}, false},
      {"a fourth plus", {{"++++", 600}}, false},
      {"a fourth plus later", {{"+++", 100}, {"+", 600}}, false},
      {"two pluses", {{"++", 600}}, false},
      {"again after data", {{"+++x", 100}, {"+++", 500}}, true},
  };
  for (const Case& c : cases) {
    ModemPair m(ModemSettings{});
    m.CallerConnected();
    for (const auto& [bytes, ms] : c.steps) {
      Door(m, bytes);
      m.Elapse(ms);
    }
    Door(m, "AT\r");
    EXPECT_EQ(m.toDoor.find("OK") != std::string::npos, c.command) << c.name;
    EXPECT_EQ(m.toCaller.find("AT\r") == std::string::npos, c.command) << c.name;
    EXPECT_TRUE(m.Carrier()) << c.name;
  }
}

TEST(ModemTest, CommandLinesOfTheBbsModem) {
  struct Case {
    std::string line;
    std::string answer;
    std::string echo = "";  // when it is not the line itself
  } cases[] = {
      {"ATH", "\r\nOK\r\n"},
      {"ath0", "\r\nOK\r\n"},
      {"ATZ", "\r\nOK\r\n"},
      {"AT S0=0", "\r\nOK\r\n"},
      {"AT", "\r\nOK\r\n"},
      {"hello", "\r\nERROR\r\n"},
      {"", ""},
      {"AT" + std::string(80, '1'), "\r\nERROR\r\n"},
      {"ATX\bZ", "\r\nOK\r\n", "ATX\b \bZ"},
      {"\x7f"
       "ATX\x7fH",
       "\r\nOK\r\n", "ATX\b \bH"},  // nothing to erase: no echo
  };
  for (const Case& c : cases) {
    ModemPair m = HungUp();
    Door(m, c.line + "\r");
    EXPECT_EQ(Take(m.toDoor), (c.echo.empty() ? c.line : c.echo) + "\r" + c.answer) << c.line;
    EXPECT_EQ(m.toCaller, "") << c.line;
  }
}

TEST(ModemTest, HangUpTellsTheCallerAndDropsCarrier) {
  for (bool byDtr : {false, true}) {
    ModemPair m(ModemSettings{});
    m.CallerConnected();
    if (byDtr) {
      m.DropDtr();
    } else {
      Escape(m);
      Door(m, "ATH\r");
    }
    EXPECT_FALSE(m.Carrier());
    EXPECT_NE(m.toCaller.find("\r\nNO CARRIER\r\n"), std::string::npos);
    // The caller's modem now answers the caller.
    m.toCaller.clear();
    Caller(m, "ATA\r");
    EXPECT_EQ(Take(m.toCaller), "ATA\r\r\nNO CARRIER\r\n");
    Caller(m, "at\r");
    EXPECT_EQ(Take(m.toCaller), "at\r\r\nOK\r\n");
    Caller(m, "yes\r");
    EXPECT_EQ(Take(m.toCaller), "yes\r\r\nERROR\r\n");
    // The backspace key of a telnet client (DEL) erases on the screen too.
    Caller(m, "ATX\x7fZ\r");
    EXPECT_EQ(Take(m.toCaller), "ATX\b \bZ\r\r\nOK\r\n");
    EXPECT_EQ(m.toDoor, byDtr ? "" : "ATH\r\r\nOK\r\n");
  }
}

// A modem set to ignore DTR keeps its call through the door's hang-up;
// only its own command ends it.
TEST(ModemTest, IgnoringDtrKeepsTheCall) {
  ModemSettings settings;
  settings.ignoreDtr = true;
  ModemPair m(settings);
  m.CallerConnected();
  m.DropDtr();
  EXPECT_TRUE(m.PassingData());
  EXPECT_EQ(m.toCaller, "");
  Escape(m);
  Door(m, "ATH0\r");
  EXPECT_FALSE(m.Carrier());
}

// A guard time longer than the door's wait: the escape followed by the
// hang-up string after 550 ms is data, and the call stands.
TEST(ModemTest, TheGuardTimeIsTheSettings) {
  ModemSettings settings;
  settings.timing.guardMs = 1000;
  ModemPair m(settings);
  m.CallerConnected();
  Door(m, "+++");
  m.Elapse(550);
  Door(m, "ATH0\r\n");
  EXPECT_TRUE(m.PassingData());
  EXPECT_EQ(Take(m.toCaller), "+++ATH0\r\n");
  Door(m, "+++");
  m.Elapse(1000);
  Door(m, "ATH0\r");
  EXPECT_FALSE(m.Carrier());
}

TEST(ModemTest, RingsFollowTheTimingUntilNoAnswer) {
  ModemPair m = HungUp();
  Door(m, "ATDT5551234\r\n");
  EXPECT_TRUE(m.Dialling());
  Take(m.toDoor);
  m.Elapse(999);
  EXPECT_EQ(m.toCaller, "");
  m.Elapse(1);
  EXPECT_EQ(Take(m.toCaller), "\r\nRING\r\n");
  m.Elapse(1999);
  EXPECT_EQ(m.toCaller, "");
  m.Elapse(1);
  EXPECT_EQ(Take(m.toCaller), "\r\nRING\r\n");
  // One long step still rings every two seconds, then gives up at 30 s.
  m.Elapse(60000);
  std::string rings = Take(m.toCaller);
  size_t count = 0;
  for (size_t at = rings.find("RING"); at != std::string::npos; at = rings.find("RING", at + 1)) ++count;
  EXPECT_EQ(count, 13u);  // 5 s, 7 s, ... 29 s
  EXPECT_EQ(Take(m.toDoor), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(m.Dialling());
  EXPECT_FALSE(m.Carrier());
  Caller(m, "ATA\r");
  EXPECT_EQ(Take(m.toCaller), "ATA\r\r\nNO CARRIER\r\n");
}

TEST(ModemTest, TheCallersAtaConnectsWithTheConnectTextOnBothSides) {
  ModemSettings s;
  s.connectText = "14400/ARQ";
  ModemPair m = HungUp(s);
  Door(m, "ATDP 555-1234\r\n");
  m.Elapse(1000);
  Take(m.toCaller);
  Take(m.toDoor);
  Caller(m, "ata\r");
  EXPECT_TRUE(m.Carrier());
  EXPECT_EQ(Take(m.toCaller), "ata\r\r\nCONNECT 14400/ARQ\r\n");
  EXPECT_EQ(Take(m.toDoor), "\r\nCONNECT 14400/ARQ\r\n");
  Door(m, "hi");
  Caller(m, "k");
  EXPECT_EQ(Take(m.toCaller), "hi");
  EXPECT_EQ(Take(m.toDoor), "k");
  // No NO CARRIER later from the finished dial.
  m.Elapse(60000);
  EXPECT_EQ(m.toDoor, "");
}

TEST(ModemTest, WhichDialsRing) {
  struct Case {
    std::string phone;
    std::string dial;
    bool rings;
  } cases[] = {
      {"", "ATDT5551234", true},      {"1234", "ATDT 1-555-1234", true}, {"1234", "ATD5551234", true},
      {"1234", "ATDT5559999", false}, {"5551234", "ATDT1234", false},    {"", "ATD", false},
  };
  for (const Case& c : cases) {
    ModemSettings s;
    s.phone = c.phone;
    ModemPair m = HungUp(s);
    Door(m, c.dial + "\r\n");
    m.Elapse(29999);
    EXPECT_EQ(m.toCaller.find("RING") != std::string::npos, c.rings) << c.dial;
    EXPECT_EQ(m.toDoor, c.dial + "\r") << c.dial;
    m.Elapse(1);
    EXPECT_EQ(Take(m.toDoor), c.dial + "\r\r\nNO CARRIER\r\n") << c.dial;
  }
  // A caller still on line is no free line to ring.
  ModemPair m(ModemSettings{});
  m.CallerConnected();
  Escape(m);
  Door(m, "ATDT5551234\r");
  m.Elapse(5000);
  EXPECT_EQ(m.toCaller, "+++");
}

TEST(ModemTest, AutoAnswerTakesTheFirstRing) {
  ModemSettings s;
  s.autoAnswer = true;
  ModemPair m = HungUp(s);
  Door(m, "ATDT5551234\r\n");
  Take(m.toDoor);
  m.Elapse(5000);
  EXPECT_EQ(Take(m.toCaller), "\r\nRING\r\n\r\nCONNECT 2400\r\n");
  EXPECT_EQ(Take(m.toDoor), "\r\nCONNECT 2400\r\n");
  EXPECT_TRUE(m.Carrier());
}

TEST(ModemTest, TheCallerGoingIsForGood) {
  ModemPair m(ModemSettings{});
  m.CallerConnected();
  m.CallerGone();
  EXPECT_FALSE(m.Carrier());
  EXPECT_EQ(Take(m.toDoor), "\r\nNO CARRIER\r\n");
  Door(m, "ATDT5551234\r");
  m.Elapse(60000);
  EXPECT_EQ(m.toCaller, "");
  EXPECT_FALSE(m.Carrier());
  Caller(m, "ATA\r");
  EXPECT_FALSE(m.Carrier());
}

// The dial's answer when it reaches no phone that rings: each ends the dial
// at the first ring's time, and the caller's phone stays silent.
TEST(ModemTest, TheDialCanBeBusyFailOrEndWithoutAWord) {
  const struct {
    DialAnswer answer;
    std::string said;
  } rows[] = {{DialAnswer::Busy, "\r\nBUSY\r\n"},
              {DialAnswer::NoCarrier, "\r\nNO CARRIER\r\n"},
              {DialAnswer::Silent, ""}};
  for (const auto& row : rows) {
    ModemSettings s;
    s.dialAnswer = row.answer;
    ModemPair m = HungUp(s);
    Door(m, "ATDT5551234\r");
    Take(m.toDoor);
    m.Elapse(999);
    EXPECT_TRUE(m.Dialling());
    m.Elapse(1);
    EXPECT_FALSE(m.Dialling()) << row.said;
    EXPECT_EQ(Take(m.toDoor), row.said);
    EXPECT_EQ(m.toCaller, "");
    EXPECT_FALSE(m.Carrier());
  }
}

// V0 gives the codes ended by CR, Q1 nothing; the echo stays. S0 is set and
// told.
TEST(ModemTest, ResultCodesAsTheBbsModemIsSet) {
  const struct {
    std::string settings;
    std::string ok, busy, connect, ring;
  } rows[] = {
      {"ATV1", "\r\nOK\r\n", "\r\nBUSY\r\n", "\r\nCONNECT 2400\r\n", "\r\nRING\r\n"},
      {"ATV0", "0\r", "7\r", "10\r", "2\r"},
      {"AT Q1 V1", "", "", "", ""},
      {"ATQ1Q0V0", "0\r", "7\r", "10\r", "2\r"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.settings);
    ModemSettings s;
    s.dialAnswer = DialAnswer::Busy;
    ModemPair m = HungUp(s);
    Door(m, row.settings + "\r");
    EXPECT_EQ(Take(m.toDoor), row.settings + "\r" + row.ok);
    Door(m, "ATD1\r");
    m.Elapse(1000);
    EXPECT_EQ(Take(m.toDoor), "ATD1\r" + row.busy);
    Door(m, "ATS0=1\r");
    Take(m.toDoor);
    m.OutsideCalls();
    m.Elapse(1000);
    EXPECT_EQ(Take(m.toDoor), row.ring + row.connect);
  }
  ModemPair m = HungUp();
  Door(m, "ATS0=3S0?\r");
  EXPECT_EQ(Take(m.toDoor), "ATS0=3S0?\r\r\n003\r\n\r\nOK\r\n");
}

// An outside call rings the BBS's modem every two seconds once its line is
// free; at ring S0 the modem answers it by itself, and the two pass data
// until the BBS's side hangs up, which is the end of that call.
TEST(ModemTest, AnOutsideCallRingsAndIsAnsweredAtRingS0) {
  for (bool byDtr : {false, true}) {
    ModemSettings s;
    s.answerRing = 2;
    ModemPair m = HungUp(s);
    m.OutsideCalls();
    EXPECT_TRUE(m.OutsideCalling());
    m.Elapse(1000);
    EXPECT_EQ(Take(m.toDoor), "\r\nRING\r\n");
    EXPECT_FALSE(m.Carrier());
    // The line is taken by the ringing call: a dial gets no dial tone.
    Door(m, "ATDT5551234\r");
    EXPECT_EQ(Take(m.toDoor), "ATDT5551234\r\r\nNO DIALTONE\r\n");
    m.Elapse(2000);
    EXPECT_EQ(Take(m.toDoor), "\r\nRING\r\n\r\nCONNECT 2400\r\n");
    EXPECT_EQ(Take(m.toOutside), "\r\nCONNECT 2400\r\n");
    EXPECT_TRUE(m.PassingData());
    m.FromOutside('k');
    Door(m, "hi");
    EXPECT_EQ(Take(m.toDoor), "k");
    EXPECT_EQ(Take(m.toOutside), "hi");
    EXPECT_EQ(m.toCaller, "");
    if (byDtr) {
      m.DropDtr();
    } else {
      Escape(m);
      Door(m, "ATH0\r");
    }
    EXPECT_FALSE(m.Carrier());
    EXPECT_TRUE(m.OutsideEnded());
    EXPECT_EQ(Take(m.toOutside), std::string(byDtr ? "" : "+++") + "\r\nNO CARRIER\r\n");
    m.OutsideGone();
    EXPECT_FALSE(m.OutsideCalling());
  }
}

// While the BBS's line is busy (a dial, a call on line) the outside caller
// keeps trying; unanswered it rings until it gives up; hanging up while on
// line is the door's carrier loss.
TEST(ModemTest, AnOutsideCallWaitsForAFreeLineAndMayGiveUpOrHangUp) {
  ModemSettings s;
  s.dialAnswer = DialAnswer::Busy;
  ModemPair m = HungUp(s);
  Door(m, "ATDT5551234\r");
  Take(m.toDoor);
  m.OutsideCalls();
  m.Elapse(999);
  EXPECT_EQ(m.toDoor, "");
  m.Elapse(1);
  EXPECT_EQ(Take(m.toDoor), "\r\nBUSY\r\n");
  // Free now: the first ring a second later, then every two until 30 s.
  m.Elapse(1000);
  EXPECT_EQ(Take(m.toDoor), "\r\nRING\r\n");
  m.Elapse(60000);
  EXPECT_EQ(Take(m.toDoor).size(), 14 * std::string("\r\nRING\r\n").size());
  EXPECT_TRUE(m.OutsideEnded());
  EXPECT_EQ(Take(m.toOutside), "\r\nNO CARRIER\r\n");

  ModemSettings answering;
  answering.answerRing = 1;
  ModemPair on(answering);
  on.CallerConnected();
  on.OutsideCalls();
  on.Elapse(5000);
  EXPECT_EQ(on.toDoor, "");  // the caller's call holds the line
  Escape(on);
  Door(on, "ATH0\r");
  Take(on.toDoor);
  on.Elapse(1000);
  EXPECT_EQ(Take(on.toDoor), "\r\nRING\r\n\r\nCONNECT 2400\r\n");
  on.OutsideGone();
  EXPECT_FALSE(on.Carrier());
  EXPECT_EQ(Take(on.toDoor), "\r\nNO CARRIER\r\n");
  // The first caller's modem is no party to any of it.
  EXPECT_EQ(on.toCaller.find("CONNECT"), std::string::npos);
}

}  // namespace
