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
#include <string>
#include <utility>
#include <vector>

#include "tests/bbsdata/fixtures.h"
#include "tests/support/telver_session.h"
#include "tests/support/whole_run.h"

namespace {

using test::LogMessages;
using test::TempDir;

const std::string kArrival = "JANE ROE entered TELVER";
const std::string kFailed = "JANE ROE FAILED VALIDATION at 0123456789";
constexpr char kPrompt[] = "\r\nPlease enter your Password: ";
constexpr char kCallNoteMenu[] = "(C)ontinue or (Q)uit: ";
// The escape taken, the call hung up, the callback answered at once.
constexpr char kCallback[] = "+++\r\nNO CARRIER\r\n\r\nRING\r\n\r\nCONNECT 2400\r\n";
constexpr char kHungUp[] = "+++\r\nNO CARRIER\r\n";

// One run of the real telver on the simulated telnet line, with JANE ROE
// (no ANSI, no area code) as the caller.
struct SignalledRun {
  TempDir dir;
  test::TelverSession run;
  std::string users;
  size_t seen = 0;

  // `fast` runs the door's clocks twenty times faster (libfaketime), with
  // a modem guard time that the fast clock's steps cannot outlast.
  void Start(bool fast, const std::string& options = "", std::vector<std::string> sample = {},
             const std::string& line = "telnet:127.0.0.1:0") {
    sample.insert(sample.begin(), {"--ansi", "0", "--area-code", "none"});
    ASSERT_TRUE(test::MakeSampleBbs(dir.Path(), sample));
    users = dir.Read("USER.SL2");
    std::vector<std::string> env;
    std::string hostcomm = line.empty() ? line : line + options;
    if (fast) {
      const std::string library = test::FakeTimeLibrary();
      ASSERT_FALSE(library.empty()) << "libfaketime (Debian package libfaketime) is needed";
      env = {"LD_PRELOAD=" + library, "FAKETIME=+0 x20"};
      hostcomm = line + ",guard=100" + options;
    }
    ASSERT_TRUE(run.Start(dir.Path(), {}, hostcomm, env));
  }
  void Connect() { ASSERT_TRUE(run.ConnectCaller()) << run.door.Output(); }
  void Expect(const std::string& text, int timeoutMs = 30000) {
    ASSERT_TRUE(run.caller.WaitFor(text, timeoutMs, seen))
        << "waiting for:\n" << text << "\ngot:\n" << run.caller.Received().substr(seen);
    seen = run.caller.Received().find(text, seen) + text.size();
  }
  void ToCallNote(char form) {
    Expect("Press [RETURN]");
    run.caller.Type("\r");
    Expect("(C)ontinue, (E)dit #, (Q)uit: ");
    run.caller.Type("c");
    Expect("Choose (1-3): ");
    run.caller.Type(std::string(1, form));
    Expect(kCallNoteMenu);
  }
  // Sends `sig` and waits for the end, which must come by that signal.
  void EndBy(int sig) {
    run.door.Signal(sig);
    EXPECT_EQ(run.door.Wait(60000), -1) << run.door.Output();
    EXPECT_EQ(run.door.EndSignal(), sig) << run.door.Output();
  }
  std::vector<std::string> Log() const { return dir.Exists("telver.log") ? LogMessages(dir) : std::vector<std::string>{}; }
};

class EndingSignal : public ::testing::Test {
 protected:
  // SIGQUIT's own ending would leave a core file in the door's folder.
  void SetUp() override {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  }
};

// The caller answered the callback and is asked for the password: each
// signal is a lost carrier there, with the caller still on line to be
// told.
TEST_F(EndingSignal, AfterTheDialFailsTheValidationAndSaysSo) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    SignalledRun r;
    r.Start(true, ",autoanswer");
    r.Connect();
    r.ToCallNote('1');
    r.run.caller.Type("c");
    r.Expect(kCallback);
    r.Expect(kPrompt);
    r.EndBy(sig);
    r.Expect("\r\n\r\nSorry, your access has not been changed.\r\n" + std::string(kHungUp));
    EXPECT_EQ(r.Log(), (std::vector<std::string>{kArrival, kFailed}));
    EXPECT_EQ(r.dir.Read("exclude.cfg"), "");
    EXPECT_EQ(r.dir.Read("USER.SL2"), r.users);
    EXPECT_EQ(sweep::Count(r.run.door.Output(), std::string("Ended by SIG")), 1u) << r.run.door.Output();
  }
}

// While the door waits for the callee to answer its first attempt, on the
// host's real clock: the dial ends there, and whoever is on line is not
// known to be the caller, so nothing is said.
TEST_F(EndingSignal, DuringTheDialEndsItAndFails) {
  SignalledRun r;
  r.Start(false);
  r.Connect();
  r.ToCallNote('3');
  r.run.caller.Type("c");
  r.Expect("+++\r\nNO CARRIER\r\n\r\nRING\r\n");
  r.EndBy(SIGTERM);
  const std::string& console = r.run.door.Output();
  EXPECT_NE(console.find("Dialling 3456789, attempt 1 of 4"), std::string::npos) << console;
  EXPECT_EQ(console.find("attempt 2 of 4"), std::string::npos) << console;
  EXPECT_NE(console.find("Ended by SIGTERM"), std::string::npos) << console;
  EXPECT_EQ(r.run.caller.Received().find("Sorry", r.seen), std::string::npos) << r.run.caller.Received();
  EXPECT_EQ(r.Log(), (std::vector<std::string>{kArrival, kFailed}));
  EXPECT_EQ(r.dir.Read("USER.SL2"), r.users);
}

// Before the dial nothing of the line is touched and nothing but the
// arrival is logged, wherever the door waits.
TEST_F(EndingSignal, BeforeTheDialLeavesOnlyTheArrival) {
  struct Case {
    const char* name;
    int sig;
    std::vector<std::string> log;
  } cases[] = {
      {"at the introduction", SIGTERM, {kArrival}},
      {"at the call note", SIGHUP, {kArrival}},
      {"while the line waits for its caller", SIGTERM, {kArrival}},
      // The local logon's wait for Enter at the node's keyboard, without
      // the host's service.
      {"at a local logon", SIGINT, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignalledRun r;
    const std::string name = c.name;
    if (name == "at a local logon") {
      r.Start(false, "", {"--remote", "0"}, "");
      ASSERT_TRUE(r.run.door.WaitForOutput("Press [ENTER] to return to the BBS")) << r.run.door.Output();
    } else if (name == "while the line waits for its caller") {
      r.Start(false);
      ASSERT_TRUE(r.run.door.WaitForOutput("Waiting for a caller on")) << r.run.door.Output();
    } else {
      r.Start(false);
      r.Connect();
      if (name == "at the introduction") r.Expect("Press [RETURN]");
      if (name == "at the call note") r.ToCallNote('1');
    }
    r.EndBy(c.sig);
    EXPECT_EQ(r.Log(), c.log);
    EXPECT_EQ(r.run.caller.Received().find("+++"), std::string::npos) << "the modem was told to hang up";
    EXPECT_EQ(r.dir.Read("USER.SL2"), r.users);
  }
}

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
TEST(EndingSignalInAStep, TheRecordsWriteIsFinishedFirst) {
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

TEST(EndingSignalInAStep, TheHeaderLocksWaitEndsAtTheSignal) {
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
  EXPECT_EQ(sweep::LogMessages(sweep::ReadText(sample.File("telver.log"))), (std::vector<std::string>{kArrival, kFailed}));
  EXPECT_EQ(sweep::ReadText(sample.File("exclude.cfg")), "");
  EXPECT_TRUE(sweep::ReadText(sample.File("USER.SL2")) == sample.Pristine("USER.SL2")) << "USER.SL2 changed";
}

}  // namespace
