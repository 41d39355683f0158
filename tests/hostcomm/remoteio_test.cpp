// Remote I/O at the register level: what reaches the service on each call,
// what is taken back, and the answers when no service is installed. The
// service is the recording fake that the door's tests use too.
#include "host/remoteio.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/sys.h"
#include "tests/support/fake_hostcomm.h"

namespace {

using test::FakeHostComm;

// Five distinct values, none of them a function code or argument used in these tests. A register
// that an operation leaves alone still shows its own value when the call arrives, and a stray load
// shows up as a difference.
platform::Registers Sentinel() {
  platform::Registers r;
  r.ax = 0xAAAA;
  r.bx = 0xBBBB;
  r.cx = 0xCCCC;
  r.dx = 0xDDDD;
  r.si = 0x2222;
  return r;
}

bool SameRegisters(const platform::Registers& a, const platform::Registers& b) {
  return a.ax == b.ax && a.bx == b.bx && a.cx == b.cx && a.dx == b.dx && a.si == b.si;
}

TEST(RemoteIoTest, PresenceNeedsSegmentZeroAndOffset736C) {
  struct Case {
    platform::FarAddress vector;
    bool present;
  } cases[] = {{{0x0000, 0x736C}, true}, {{0x0001, 0x736C}, false}, {{0x0000, 0x736D}, false}, {{0, 0}, false}};
  for (const Case& c : cases) {
    FakeHostComm fake;
    // This replaces the vector after the fake exists and before start-up, because start-up decides
    // presence from it. The near misses differ by one in either half, so both halves have to
    // match.
    platform::SetVector(0x79, c.vector);
    host::RemoteIoStartup();
    EXPECT_EQ(host::HostPresent, c.present) << c.vector.segment << ":" << c.vector.offset;
    // Only a present service is asked for its information block.
    EXPECT_EQ(fake.Count(FakeHostComm::kHostInfo), c.present ? 1u : 0u);
  }
}

TEST(RemoteIoTest, HostInfoBlockAndHangUp) {
  {
    FakeHostComm fake;
    host::RemoteIoStartup();
    // Start-up makes exactly one call, the request for the information block, with CX zero.
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].in.cx, 0);
    ASSERT_TRUE(host::HostInfoKnown);
    EXPECT_EQ(host::HostInfoBlock.segment, fake.InfoSegment());
    EXPECT_EQ(host::HostInfoBlock.offset, 0);
    // The byte is cleared before the service is called, not after.
    int byteAtCall = -1;
    // The hook reads byte 9 while the call is being served. Starting from -1 keeps "never called"
    // apart from "already cleared".
    fake.onCall = [&](FakeHostComm& f, const platform::Registers& r) {
      if (r.ax == FakeHostComm::kHangUp) byteAtCall = f.infoBlock[9];
    };
    host::HangUp();
    EXPECT_EQ(byteAtCall, 0);
    EXPECT_EQ(fake.infoBlock[9], 0);
    EXPECT_EQ(fake.Functions().back(), FakeHostComm::kHangUp);
  }
  {
    // An unconfirmed answer: no block, and HangUp still calls the service.
    FakeHostComm fake;
    // With no confirmed block HangUp has nothing to clear, so byte 9 stays 0xFF and only the call
    // itself is made.
    fake.confirmInfo = false;
    host::RemoteIoStartup();
    EXPECT_FALSE(host::HostInfoKnown);
    host::HangUp();
    EXPECT_EQ(fake.infoBlock[9], 0xFF);
    EXPECT_EQ(fake.Count(FakeHostComm::kHangUp), 1u);
  }
}

TEST(RemoteIoTest, EachOperationLoadsOnlyItsOwnRegisters) {
  FakeHostComm fake;
  host::RemoteIoStartup();

  // What stands in HostRegisters goes to the service along with the loaded values, so it is
  // refilled before each operation.
  host::HostRegisters = Sentinel();
  host::OpenPort(3, -1, 0x1234, -2);
  platform::Registers open = Sentinel();
  open.ax = 0;
  open.bx = 3;
  open.cx = 0xFFFF;  // sign-extended
  open.dx = 0x1234;
  // The four arguments land in BX, CX, DX and SI in that order; -2 as 16 bits is 0xFFFE.
  open.si = 0xFFFE;
  EXPECT_TRUE(SameRegisters(fake.calls.back().in, open));
  EXPECT_EQ(host::OpenedPort, 3);

  struct Op {
    const char* name;
    uint16_t code;
    void (*run)();
  } ops[] = {
      {"CarrierPresent", 2, [] { host::CarrierPresent(); }},
      {"HangUp", 3, [] { host::HangUp(); }},
      {"KeyReady", 4, [] { host::KeyReady(); }},
      {"ReadKey", 5, [] { host::ReadKey(); }},
      {"PurgeInput", 9, [] { host::PurgeInput(); }},
      {"OutputEmpty", 11, [] { host::OutputEmpty(); }},
      {"PurgeOutput", 12, [] { host::PurgeOutput(); }},
      {"ClosePort", 1, [] { host::ClosePort(); }},
  };
  for (const Op& op : ops) {
    host::HostRegisters = Sentinel();
    op.run();
    platform::Registers want = Sentinel();
    want.ax = op.code;
    EXPECT_TRUE(SameRegisters(fake.calls.back().in, want)) << op.name;
  }

  // The table above ended with ClosePort, so these two sends also show that sending calls the
  // service with no port open.
  host::HostRegisters = Sentinel();
  host::SendChar(0xE9);
  platform::Registers want = Sentinel();
  want.ax = 6;
  // The character is zero-extended: 0xE9 arrives as 0x00E9, not 0xFFE9, and the sentinel's high
  // byte 0xBB is gone.
  want.bx = 0x00E9;
  EXPECT_TRUE(SameRegisters(fake.calls.back().in, want));

  host::HostRegisters = Sentinel();
  host::SendText("ab");
  want = Sentinel();
  want.ax = 15;
  want.bx = 2;
  want.cx = fake.calls.back().in.cx;  // the segment of the copy, checked with the text
  want.dx = fake.calls.back().in.dx;
  EXPECT_TRUE(SameRegisters(fake.calls.back().in, want));
  EXPECT_EQ(fake.calls.back().text, "ab");
}

// The count is capped at 255, so 300 characters arrive as the first 255 in one call and the rest
// are dropped. An empty text still makes its call, with a count of 0.
TEST(RemoteIoTest, SendTextPassesTheCountAndAFarAddress) {
  FakeHostComm fake;
  host::RemoteIoStartup();
  struct Case {
    std::string text;
    std::string received;
  } cases[] = {
      {"\x1b[1;33m", "\x1b[1;33m"},
      {"", ""},
      {std::string(300, 'x'), std::string(255, 'x')},
  };
  for (const Case& c : cases) {
    size_t before = fake.calls.size();
    EXPECT_EQ(host::SendText(c.text), c.received.size());  // the fake answers AX = count
    ASSERT_EQ(fake.calls.size(), before + 1);
    const test::FakeCall& call = fake.calls.back();
    EXPECT_EQ(call.in.ax, 15);
    EXPECT_EQ(call.in.bx, c.received.size());
    EXPECT_EQ(call.text, c.received);
  }
}

uint16_t answerBx = 0;
// Function 199 keeps its registers as they came; any other call gets answerBx in BX.
void AnswerBx(platform::Registers& regs) {
  if (regs.ax == 199) return;
  regs.bx = answerBx;
}

TEST(RemoteIoTest, YesIsBxExactlyOneAndReadKeyTakesBl) {
  FakeHostComm fake;
  host::RemoteIoStartup();
  // The handler is swapped only after start-up, so start-up still gets the fake's own answers.
  platform::SetInterruptHandler(0x7E, &AnswerBx);
  // 0x0101 has a low byte of 1 and would pass a test of BL alone; 2 and 0xFFFF would pass a test
  // for non-zero.
  for (int bx : {1, 0, 2, 0x0101, 0xFFFF}) {
    answerBx = static_cast<uint16_t>(bx);
    bool yes = bx == 1;
    EXPECT_EQ(host::CarrierPresent(), yes) << bx;
    EXPECT_EQ(host::KeyReady(), yes) << bx;
    EXPECT_EQ(host::OutputEmpty(), yes) << bx;
  }
  answerBx = 0x4142;
  EXPECT_EQ(host::ReadKey(), 0x42);
}

// Without the service a key never comes, and the door's key loops poll
// without pause: each question sleeps until the next clock tick instead of
// answering at once.
int sleeps = 0;
// Played time in milliseconds. Only CountedSleep moves it and SteppedNow reads it, so a tick can
// pass only if the code under test sleeps.
long long clockMs = 0;
int CountedSleep(const struct timespec* req, struct timespec*) {
  ++sleeps;
  // Only whole milliseconds of tv_nsec count: 5,500,000 ns moves the clock by 5.
  clockMs += req->tv_nsec / 1000000;
  return 0;
}
// Splits clockMs into a time of day: 61234 ms gives 0 h, 1 min, 1 s and 234,000,000 ns. The date
// stays fixed at 1 January 2026, as tm_year counts from 1900.
int SteppedNow(struct tm* out, long* nsec) {
  *out = {};
  out->tm_year = 126;
  out->tm_mday = 1;
  out->tm_hour = static_cast<int>(clockMs / 3600000);
  out->tm_min = static_cast<int>(clockMs / 60000 % 60);
  out->tm_sec = static_cast<int>(clockMs / 1000 % 60);
  *nsec = static_cast<long>(clockMs % 1000 * 1000000);
  return 0;
}

TEST(RemoteIoTest, WithoutTheServiceAKeyQuestionWaitsForTheNextTick) {
  FakeHostComm fake(false);
  host::RemoteIoStartup();
  platform::sys::Table t = platform::sys::Current();
  t.nanosleep = &CountedSleep;
  t.local_now = &SteppedNow;
  platform::sys::ScopedTable table(t);
  for (int i = 0; i < 3; ++i) {
    // The sleep count starts afresh each round but clockMs runs on, so each question begins at the
    // tick where the last one ended.
    sleeps = 0;
    uint32_t before = platform::BiosTickCount();
    EXPECT_FALSE(host::KeyReady());
    EXPECT_GT(sleeps, 0);
    EXPECT_EQ(platform::BiosTickCount(), before + 1);
  }
  // A clock that stands still does not hold the answer for ever.
  t.local_now = [](struct tm* out, long* nsec) {
    *out = {};
    out->tm_year = 126;
    out->tm_mday = 1;
    *nsec = 0;
    return 0;
  };
  // Laid over the first table: sleeps are still counted but the time read never moves, so KeyReady
  // has to give up without seeing a new tick.
  platform::sys::ScopedTable still(t);
  EXPECT_FALSE(host::KeyReady());
}

TEST(RemoteIoTest, WithoutTheServiceNothingIsCalled) {
  FakeHostComm fake(false);
  host::RemoteIoStartup();
  EXPECT_FALSE(host::HostPresent);
  EXPECT_FALSE(host::HostInfoKnown);
  host::OpenPort(2, 5, 0, 0);
  EXPECT_EQ(host::OpenedPort, 0);
  // The answers without a service are carrier present, no key and output empty, so a loop that
  // waits for output to drain can end.
  EXPECT_TRUE(host::CarrierPresent());
  EXPECT_FALSE(host::KeyReady());
  EXPECT_TRUE(host::OutputEmpty());
  host::SendChar('a');
  host::SendText("abc");
  host::HangUp();
  host::PurgeInput();
  host::PurgeOutput();
  host::ReadKey();
  host::RemoteOut::WriteLine("x");
  host::ClosePort();
  EXPECT_TRUE(fake.calls.empty());
}

TEST(RemoteIoTest, PortZeroAndASecondClosePortMakeNoCall) {
  FakeHostComm fake;
  host::RemoteIoStartup();
  // Start-up's own information call is already in the list, so the count is taken after it.
  size_t base = fake.calls.size();
  host::OpenPort(0, 5, 0, 0);
  EXPECT_EQ(host::OpenedPort, 0);
  host::ClosePort();
  host::RemoteIoShutdown();
  EXPECT_EQ(fake.calls.size(), base);

  host::OpenPort(1, 5, 0, 0);
  host::ClosePort();
  // The first close sets OpenedPort back to 0, and that is what keeps the second from calling the
  // service.
  host::ClosePort();
  EXPECT_EQ(fake.Count(FakeHostComm::kClosePort), 1u);
  EXPECT_EQ(host::OpenedPort, 0);
}

TEST(RemoteIoTest, RemoteOutSendsEveryCharacterAtOnceAndEndsLinesWithCrLf) {
  FakeHostComm fake;
  host::RemoteIoStartup();
  host::RemoteOut::WriteLine("abc");
  // Three letters, CR and LF, each in a SendChar call of its own; Write below adds no line end.
  EXPECT_EQ(fake.Count(FakeHostComm::kSendChar), 5u);
  EXPECT_EQ(fake.sent, "abc\r\n");
  host::RemoteOut::Write("+++");
  EXPECT_EQ(fake.sent, "abc\r\n+++");
}

FakeHostComm* exitFake = nullptr;
// Prints to stderr because that is the stream a death test matches. The fake is reached through a
// global, as an exit hook takes no arguments.
void ReportClosesAtExit() { std::fprintf(stderr, "closes=%zu\n", exitFake->Count(FakeHostComm::kClosePort)); }

// The reporting hook is set first, so start-up hooks in ahead of it and must pass control on.
// "closes=1" therefore shows that the port was closed before the older hook ran, that it was
// closed once despite two start-ups, and that the older hook was still reached. The exit happens
// in the death test's child process, so the test program itself goes on.
TEST(RemoteIoDeathTest, ExitHookClosesAnOpenPortOnceAndKeepsTheChain) {
  EXPECT_EXIT(
      {
        FakeHostComm fake;
        exitFake = &fake;
        platform::SetExitHook(&ReportClosesAtExit);
        host::RemoteIoStartup();
        host::RemoteIoStartup();  // a second start-up must not hook itself twice
        host::OpenPort(2, 5, 0, 0);
        platform::Exit(0);
      },
      ::testing::ExitedWithCode(0), "closes=1\n");
}

}  // namespace
