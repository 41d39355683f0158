// telver ended by a signal: SIGTERM or SIGHUP from the host (a node shut
// down, a line dropped), SIGINT or SIGQUIT at the console. The run ends as
// a lost carrier ends it: once the dial has begun it logs the FAILED
// VALIDATION line, leaves no number listed for an access not granted and
// tells a caller still on line that the access was not changed; before the
// dial it leaves only the arrival. Then the program ends by the signal, as
// the host that sent it expects. A signal in the middle of the record's
// write-back waits for the record to be whole, in telreset too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/bbsdata/fixtures.h"
#include "tests/e2e/callback_fixture.h"
#include "tests/support/whole_run.h"

namespace {

using e2etest::Clock;
using e2etest::kHungUp;
using e2etest::kJaneFailed;

const std::string kArrival = "JANE ROE entered TELVER";

// The real telver on the simulated telnet line, ended by a signal.
class SignalsTest : public e2etest::CallbackRun {
 protected:
  // SIGQUIT's own ending would leave a core file in the door's folder.
  void SetUp() override {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  }
  // Sends `sig` and waits for the end, which must come by that signal.
  void EndBy(int sig) {
    run.door.Signal(sig);
    EXPECT_EQ(run.door.Wait(60000), -1) << run.door.Output();
    EXPECT_EQ(run.door.EndSignal(), sig) << run.door.Output();
  }
  std::vector<std::string> Log() const {
    return dir.Exists("telver.log") ? test::LogMessages(dir) : std::vector<std::string>{};
  }
};

// The caller answered the callback and is asked for the password: each
// signal is a lost carrier there, with the caller still on line to be
// told.
class SignalsAfterTheDialTest : public SignalsTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalsAfterTheDialTest, FailTheValidationAndSaySo) {
  Make();
  Start(Clock::Fast, ",autoanswer");
  ToCallNote('1');
  ToPasswordPrompt();
  EndBy(GetParam());
  Expect("\r\n\r\nSorry, your access has not been changed.\r\n" + std::string(kHungUp));
  EXPECT_EQ(Log(), (std::vector<std::string>{kArrival, kJaneFailed}));
  EXPECT_EQ(dir.Read("exclude.cfg"), "");
  EXPECT_EQ(Users(), usersBefore);
  EXPECT_EQ(e2etest::Count(run.door.Output(), std::string("Ended by SIG") + sigabbrev_np(GetParam()) +
                                                  ": the run ends as for a lost carrier."),
            1u)
      << run.door.Output();
}

INSTANTIATE_TEST_SUITE_P(Each, SignalsAfterTheDialTest, ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT),
                         [](const auto& test) { return std::string(sigabbrev_np(test.param)); });

// While the door waits for the callee to answer its first attempt, on the
// host's real clock: the dial ends there, and whoever is on line is not
// known to be the caller, so nothing is said.
TEST_F(SignalsTest, DuringTheDialEndItAndFail) {
  Make();
  Start(Clock::Real);
  ToCallNote('3');
  Continue();
  Expect("+++\r\nNO CARRIER\r\n\r\nRING\r\n");
  EndBy(SIGTERM);
  const std::string& console = run.door.Output();
  EXPECT_NE(console.find("Dialling 3456789, attempt 1 of 4"), std::string::npos) << console;
  EXPECT_EQ(console.find("attempt 2 of 4"), std::string::npos) << console;
  EXPECT_NE(console.find("Ended by SIGTERM"), std::string::npos) << console;
  EXPECT_EQ(Rest(seen_).find("Sorry"), std::string::npos) << Rest(seen_);
  EXPECT_EQ(Log(), (std::vector<std::string>{kArrival, kJaneFailed}));
  EXPECT_EQ(Users(), usersBefore);
}

// Before the dial nothing of the line is touched and nothing but the
// arrival is logged, wherever the door waits.
struct BeforeTheDial {
  const char* name;
  int sig;
  std::vector<std::string> log;
};

void PrintTo(const BeforeTheDial& row, std::ostream* os) { *os << row.name; }

class SignalsBeforeTheDialTest : public SignalsTest, public ::testing::WithParamInterface<BeforeTheDial> {};

TEST_P(SignalsBeforeTheDialTest, LeaveOnlyTheArrival) {
  const std::string name = GetParam().name;
  if (name == "AtALocalLogon") {
    // The wait for Enter at the node's keyboard, without the host's service.
    Make({"--remote", "0"});
    usersBefore = Users();
    ASSERT_TRUE(run.Start(dir.Path(), {}, ""));
    ASSERT_TRUE(run.door.WaitForOutput("Press [ENTER] to return to the BBS")) << run.door.Output();
  } else if (name == "WhileTheLineWaitsForItsCaller") {
    Make();
    usersBefore = Users();
    ASSERT_TRUE(run.Start(dir.Path()));
    ASSERT_TRUE(run.door.WaitForOutput("Waiting for a caller on")) << run.door.Output();
  } else {
    Make();
    Start(Clock::Real);
    if (name == "AtTheIntroduction") Expect("Press [RETURN]");
    if (name == "AtTheCallNote") ToCallNote('1');
  }
  EndBy(GetParam().sig);
  EXPECT_EQ(Log(), GetParam().log);
  EXPECT_EQ(run.caller.Received().find("+++"), std::string::npos) << "the modem was told to hang up";
  EXPECT_EQ(Users(), usersBefore);
}

INSTANTIATE_TEST_SUITE_P(Waits, SignalsBeforeTheDialTest,
                         ::testing::Values(BeforeTheDial{"AtTheIntroduction", SIGTERM, {kArrival}},
                                           BeforeTheDial{"AtTheCallNote", SIGHUP, {kArrival}},
                                           BeforeTheDial{"WhileTheLineWaitsForItsCaller", SIGTERM, {kArrival}},
                                           BeforeTheDial{"AtALocalLogon", SIGINT, {}}),
                         [](const auto& test) { return std::string(test.param.name); });

// In-process whole runs (tests/support/whole_run.h) for the signals that
// come in the middle of a step.
ino_t g_userInode = 0;
bool g_signalled = false;

bool IsUserFile(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_ino == g_userInode;
}

// The kernel cuts a write between two pages when a signal that ends the
// process comes in the middle: the record's write is made in two halves
// here, with SIGTERM sent between them.
ssize_t SignalledInTheRecordsWrite(int fd, const void* buf, size_t n) {
  const auto& real = platform::sys::Defaults().write;
  if (g_signalled || n < 2 || !IsUserFile(fd)) return real(fd, buf, n);
  g_signalled = true;
  const size_t half = n / 2;
  ssize_t first = real(fd, buf, half);
  if (first != static_cast<ssize_t>(half)) return first;
  ::kill(::getpid(), SIGTERM);
  ssize_t rest = real(fd, static_cast<const char*>(buf) + half, n - half);
  return rest < 0 ? rest : first + rest;
}

void SignalInTheRecordsWrite(const sweep::Sample& sample) {
  struct stat st {};
  ASSERT_EQ(::stat(sample.File("USER.SL2").c_str(), &st), 0);
  g_userInode = st.st_ino;
  g_signalled = false;
  platform::sys::Table t = platform::sys::Current();
  t.write = &SignalledInTheRecordsWrite;
  // For the rest of the child's run.
  new platform::sys::ScopedTable(t);
}

// The renewal of telreset and the upgrade of telver each write the record
// whole before the signal ends the program: a record half written would be
// lost to the user. telver then ends as a validated run does.
TEST(SignalsInAStepTest, TheRecordsWriteIsFinishedFirst) {
  sweep::Sample sample({"--expiry", "93-04-30"});
  ASSERT_TRUE(sample.ok());
  platform::sys::ScopedTable clock(test::FastClock());
  for (bool telver : {false, true}) {
    SCOPED_TRACE(telver ? "telver" : "telreset");
    sweep::SharedText sent(1 << 20), calls(8 << 20);
    auto run = [&](bool signalled, int* endSignal) {
      sample.Restore();
      return sweep::RunInChild(
          sample.Path(),
          [&] {
            auto before = [&] {
              if (signalled) SignalInTheRecordsWrite(sample);
            };
            if (telver) {
              sweep::Caller caller;
              sweep::TelverInProcess(sample.Path(), caller, sent, calls, before);
            } else {
              sweep::TelresetInProcess("B", before);
            }
          },
          endSignal);
    };
    int endSignal = 0;
    ASSERT_EQ(run(false, &endSignal), 0);
    const std::string whole = sweep::ReadText(sample.File("USER.SL2"));
    const std::string listed = sweep::ReadText(sample.File("exclude.cfg"));
    const std::string log = sweep::ReadText(sample.File("telver.log"));
    ASSERT_NE(whole, sample.Pristine("USER.SL2"));
    sent.Clear();
    EXPECT_EQ(run(true, &endSignal), -1);
    EXPECT_EQ(endSignal, SIGTERM);
    EXPECT_TRUE(sweep::ReadText(sample.File("USER.SL2")) == whole) << "the record is not as the write-back makes it";
    EXPECT_TRUE(bbstest::HeaderRangeFree(sample.File("USER.SL2")));
    if (!telver) continue;
    EXPECT_EQ(sweep::ReadText(sample.File("exclude.cfg")), listed);
    EXPECT_EQ(sweep::LogMessages(sweep::ReadText(sample.File("telver.log"))), sweep::LogMessages(log));
  }
}

// Another node holds USER.SL2's header from the password on, and SIGTERM
// comes while the door waits for it: the wait ends there, as a lock that
// does not clear ends, rather than after its forty-six attempts.
sweep::SharedText* g_refusals = nullptr;
int SignalledInTheLocksWait(int fd, int cmd, struct flock* fl) {
  int r = platform::sys::Defaults().fcntl_lock(fd, cmd, fl);
  if (r == 0 || fl->l_type != F_WRLCK || fl->l_len != bbsdata::kHeaderSize || !IsUserFile(fd)) return r;
  g_refusals->Append("r");
  if (!std::exchange(g_signalled, true)) ::kill(::getpid(), SIGTERM);
  return r;
}

TEST(SignalsInAStepTest, TheHeaderLocksWaitEndsAtTheSignal) {
  sweep::Sample sample;
  ASSERT_TRUE(sample.ok());
  platform::sys::ScopedTable clock(test::FastClock());
  sweep::SharedText sent(1 << 20), calls(8 << 20), refusals(4096);
  g_refusals = &refusals;
  sample.Restore();
  int endSignal = 0;
  const int code = sweep::RunInChild(
      sample.Path(),
      [&] {
        sweep::Caller caller;
        caller.atPassword = [&] {
          sweep::HoldHeaderFromNowOn(sample.File("USER.SL2"));
          struct stat st {};
          (void)::stat(sample.File("USER.SL2").c_str(), &st);
          g_userInode = st.st_ino;
          g_signalled = false;
          platform::sys::Table t = platform::sys::Current();
          t.fcntl_lock = &SignalledInTheLocksWait;
          new platform::sys::ScopedTable(t);  // for the rest of the child's run
        };
        sweep::TelverInProcess(sample.Path(), caller, sent, calls);
      },
      &endSignal);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(endSignal, SIGTERM);
  EXPECT_EQ(refusals.Text(), "r") << "attempts refused after the signal came";
  const std::string got = sent.Text();
  EXPECT_EQ(sweep::Count(got, "Sorry, your access could not be updated just now"), 1u) << test::Spelled(got);
  EXPECT_EQ(sweep::LogMessages(sweep::ReadText(sample.File("telver.log"))),
            (std::vector<std::string>{kArrival, kJaneFailed}));
  EXPECT_EQ(sweep::ReadText(sample.File("exclude.cfg")), "");
  EXPECT_TRUE(sweep::ReadText(sample.File("USER.SL2")) == sample.Pristine("USER.SL2")) << "USER.SL2 changed";
}

}  // namespace
