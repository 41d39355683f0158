// telver-check's talk with the modem, against scripted modems: each one on
// the master side of a real pseudo-terminal, answering the command lines it
// gets, with its DCD and DTR played at the system-call seam (a
// pseudo-terminal has no modem lines of its own).
#include "tools/modemcheck.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/serialport.h"
#include "platform/sys.h"
#include "tests/support/scripted_modem.h"

namespace {

using Kind = tools::ModemFinding::Kind;
using test::Script;
using test::ScriptedModem;
using ::testing::HasSubstr;

ScriptedModem* modem = nullptr;
int SeamIoctl(int fd, unsigned long request, void* arg) { return modem->Ioctl(fd, request, arg); }

platform::sys::Table WithModemLines() {
  platform::sys::Table t = platform::sys::Current();
  t.ioctl = &SeamIoctl;
  return t;
}

std::string Rendered(const std::vector<tools::ModemFinding>& findings) {
  std::string out;
  for (const tools::ModemFinding& f : findings)
    out += (f.kind == Kind::Problem ? "problem: " : f.kind == Kind::Warning ? "warning: " : "  ") + f.text + "\n";
  return out;
}

struct Case {
  const char* name;
  Script script;
  std::vector<std::pair<Kind, std::string>> findings;  // a piece of each, in order
  std::vector<std::string> commands;
};

TEST(ModemCheckTest, ScriptedModems) {
  const std::string port = "the modem's port: ";
  const std::string speed = " at 2400 bit/s, the speed of speed code 5 in CONFIG.SL2";
  const std::pair<Kind, std::string> ok = {Kind::Say, "AT: OK"};
  const std::pair<Kind, std::string> guard25 = {
      Kind::Say, "escape guard time: S12=25, 0.50 s, within the door's wait after its escape (about 0.55 s)"};
  const std::pair<Kind, std::string> dcdDown = {Kind::Say, "DCD is down with no call: it follows the carrier"};
  const std::pair<Kind, std::string> stillOk = {
      Kind::Say, "after DTR was dropped for half a second the modem still answers AT: OK"};
  const std::vector<std::string> all = {"AT", "ATS12?", "AT"};
  const Case cases[] = {
      {"a modem set as the door needs it", {}, {{Kind::Say, speed}, ok, guard25, dcdDown, stillOk}, all},
      {"numeric results",
       {.words = false},
       {{Kind::Say, speed},
        {Kind::Problem, "the modem answers AT with the numeric result 0 (ATV0): the door reads the modem's word "
                        "results, the speed in CONNECT 14400 above all; set ATV1"},
        guard25,
        dcdDown,
        {Kind::Say, "the modem still answers AT: 0"}},
       all},
      {"silence",
       {.silent = true},
       {{Kind::Say, speed},
        {Kind::Problem, "no answer to AT within 2 s: a wrong port or speed, the modem switched off, or a cable"}},
       {"AT"}},
      {"another speed than the modem's",
       {.garbled = true},
       {{Kind::Say, speed},
        {Kind::Problem, "the answer to AT, \"\\xF8\\x86\\x1E\\xFE\", holds no result code: the port's speed may not be "
                        "the modem's"}},
       {"AT"}},
      {"S12 of 50",
       {.s12 = 50},
       {{Kind::Say, speed},
        ok,
        {Kind::Problem, "the modem's escape guard time is S12=50, 1.00 s: longer than the door's wait after its "
                        "escape (about 0.55 s), so the modem takes \"+++\" as data; set ATS12=25, or rely on "
                        "&D2: the door will then hang up each first call by dropping DTR"},
        dcdDown,
        stillOk},
       all},
      {"S12 of 26", {.s12 = 26}, {{Kind::Say, speed}, ok, {Kind::Problem, "S12=26, 0.52 s: longer"}, dcdDown, stillOk}, all},
      {"no S12", {.s12 = -1}, {{Kind::Say, speed}, ok, {Kind::Warning, "does not tell its escape guard time"}, dcdDown, stillOk}, all},
      {"DCD forced on",
       {.dcdForced = true},
       {{Kind::Say, speed},
        ok,
        guard25,
        {Kind::Problem, "DCD is up with no call: the modem does not show the carrier on DCD (set AT&C1), or the "
                        "cable holds DCD up; the door can never see a first call end, so no callback can be proven"},
        stillOk},
       all},
      {"stops answering after DTR",
       {.deadAfterDtr = true},
       {{Kind::Say, speed},
        ok,
        guard25,
        dcdDown,
        {Kind::Problem, "after DTR was dropped for half a second the modem no longer answers AT within 3 s"}},
       {"AT", "ATS12?", "AT", "AT", "AT"}},
      {"numeric ERROR after DTR",
       {.words = false, .errorAfterDtr = true},
       {{Kind::Say, speed},
        {Kind::Problem, "the numeric result 0"},
        guard25,
        dcdDown,
        {Kind::Problem, "the modem answers AT after DTR was dropped for half a second with ERROR, and in numbers "
                        "(result code 4, ATV0) in the settings it takes up then (&D3 loads the stored ones)"}},
       all},
      {"ERROR after DTR",
       {.errorAfterDtr = true},
       {{Kind::Say, speed},
        ok,
        guard25,
        dcdDown,
        {Kind::Problem, "the modem answers AT after DTR was dropped for half a second with ERROR in the settings it "
                        "takes up then (&D3 loads the stored ones)"}},
       all},
      {"no modem lines",
       {.modemLines = false},
       {{Kind::Say, speed}, {Kind::Problem, "has no modem lines: callbacks cannot be verified on it"}, ok, guard25},
       {"AT", "ATS12?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedModem m(c.script);
    ASSERT_GE(m.Port(), 0);
    modem = &m;
    platform::sys::ScopedTable seam(WithModemLines());
    // The port as another program left it: cooked, at 9600 bit/s.
    termios cooked{};
    tcgetattr(m.Port(), &cooked);
    cfsetspeed(&cooked, B9600);
    tcsetattr(m.Port(), TCSANOW, &cooked);
    platform::serialport::PortModes before{}, after{};
    ASSERT_EQ(platform::serialport::GetModes(m.Port(), before), 0);

    std::vector<tools::ModemFinding> got = tools::AskModem(m.Device(), "--modem", 5, 0);

    const std::string shown = Rendered(got);
    ASSERT_EQ(got.size(), c.findings.size()) << shown;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.findings[i].first) << shown;
      EXPECT_THAT(got[i].text, HasSubstr(c.findings[i].second)) << shown;
    }
    EXPECT_EQ(m.Commands(), c.commands) << "nothing dialled, nothing stored";
    EXPECT_EQ(m.SpeedAtFirstCommand(), 2400u);
    EXPECT_TRUE(m.Dtr());
    ASSERT_EQ(platform::serialport::GetModes(m.Port(), after), 0);
    EXPECT_EQ(std::memcmp(before.bytes, after.bytes, sizeof before.bytes), 0) << "the port's modes are put back";
    modem = nullptr;
  }
}

// A clock that stands still: the check's wait for an answer never ends, so
// a signal meets it there, whatever the machine's load.
int StandingClock(struct timespec* out) {
  *out = {1000, 0};
  return 0;
}

// Ctrl-C and the other ending signals, in the wait for the modem's answer:
// the port gets its modes back byte for byte, and the check ends as the
// signal asks.
TEST(ModemCheckTest, EndingSignalsPutThePortBack) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    ScriptedModem m(Script{.silent = true});
    ASSERT_GE(m.Port(), 0);
    termios cooked{};
    tcgetattr(m.Port(), &cooked);
    cfsetspeed(&cooked, B9600);
    tcsetattr(m.Port(), TCSANOW, &cooked);
    platform::serialport::PortModes before{}, after{};
    ASSERT_EQ(platform::serialport::GetModes(m.Port(), before), 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      modem = &m;
      platform::sys::Table t = WithModemLines();
      t.monotonic_now = &StandingClock;
      platform::sys::ScopedTable seam(t);
      tools::AskModem(m.Device(), "--modem", 5, 0);
      _exit(0);
    }
    // The modem has the question: the check waits for its answer.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         m.Commands().empty() && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(m.Commands(), std::vector<std::string>({"AT"}));
    ASSERT_EQ(kill(child, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    ASSERT_EQ(platform::serialport::GetModes(m.Port(), after), 0);
    EXPECT_EQ(std::memcmp(before.bytes, after.bytes, sizeof before.bytes), 0) << "the port's modes are put back";
  }
}

// The door's lock on the port: a port another program holds is refused in
// one line, and the modem hears nothing.
TEST(ModemCheckTest, PortInUse) {
  ScriptedModem m(Script{});
  ASSERT_GE(m.Port(), 0);
  modem = &m;
  platform::sys::ScopedTable seam(WithModemLines());
  ASSERT_EQ(::flock(m.Port(), LOCK_EX | LOCK_NB), 0);
  std::vector<tools::ModemFinding> got = tools::AskModem(m.Device(), "--modem", 5, 0);
  ASSERT_EQ(got.size(), 1u) << Rendered(got);
  EXPECT_EQ(got[0].kind, Kind::Problem);
  EXPECT_EQ(got[0].text, "--modem names \"" + m.Device() + "\": the device is in use: " + std::strerror(EBUSY) +
                             "; the modem is not asked");
  EXPECT_TRUE(m.Commands().empty());
  modem = nullptr;
}

}  // namespace
