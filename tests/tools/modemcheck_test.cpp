// telver-check's talk with the modem, against scripted modems: each one on
// the master side of a real pseudo-terminal, answering the command lines it
// gets, with its DCD and DTR played at the system-call seam (a
// pseudo-terminal has no modem lines of its own); and the same modems
// behind an RFC 2217 server of another project's making (python3-serial's
// PortManager, tests/support/rfc2217_modem.py).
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
#include "tests/support/serial_servers.h"

namespace {

using Kind = tools::ModemFinding::Kind;
using test::Script;
using test::ScriptedModem;
using ::testing::HasSubstr;

// Runs tools::AskModem against scripted modems and compares its findings, the command lines the
// modem received and the state the port is left in. The ioctl entry of the system-call table is a
// plain function pointer with no room for an object, so SeamIoctl reaches the current modem
// through this global. A test therefore sets the pointer before it installs the table, and clears
// it once no further ioctl goes through the seam. The other entries of the table stay as they
// were.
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

// A script names just what differs from a modem set up well. Findings are matched by position,
// with the kind equal and the text as a substring; commands must be the complete list.
struct Case {
  const char* name;
  Script script;
  std::vector<std::pair<Kind, std::string>> findings;  // a piece of each, in order
  std::vector<std::string> commands;
};

// The scripted modems and what the check finds on each, through either line.
std::vector<Case> Cases() {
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
        {Kind::Problem,
         "the modem answers AT with the numeric result 0 (ATV0): the door reads the modem's word "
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
        {Kind::Problem,
         "the answer to AT, \"\\xF8\\x86\\x1E\\xFE\", holds no result code: the port's speed may not be "
         "the modem's"}},
       {"AT"}},
      {"S12 of 50",
       {.s12 = 50},
       {{Kind::Say, speed},
        ok,
        {Kind::Problem,
         "the modem's escape guard time is S12=50, 1.00 s: longer than the door's wait after its "
         "escape (about 0.55 s), so the modem takes \"+++\" as data; set ATS12=25, or rely on "
         "&D2: the door will then hang up each first call by dropping DTR"},
        dcdDown,
        stillOk},
       all},
      {"S12 of 26",
       {.s12 = 26},
       {{Kind::Say, speed}, ok, {Kind::Problem, "S12=26, 0.52 s: longer"}, dcdDown, stillOk},
       all},
      {"no S12",
       {.s12 = -1},
       {{Kind::Say, speed}, ok, {Kind::Warning, "does not tell its escape guard time"}, dcdDown, stillOk},
       all},
      {"DCD forced on",
       {.dcdForced = true},
       {{Kind::Say, speed},
        ok,
        guard25,
        {Kind::Problem,
         "DCD is up with no call: the modem does not show the carrier on DCD (set AT&C1), or the "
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
        {Kind::Problem,
         "the modem answers AT after DTR was dropped for half a second with ERROR, and in numbers "
         "(result code 4, ATV0) in the settings it takes up then (&D3 loads the stored ones)"}},
       all},
      {"ERROR after DTR",
       {.errorAfterDtr = true},
       {{Kind::Say, speed},
        ok,
        guard25,
        dcdDown,
        {Kind::Problem,
         "the modem answers AT after DTR was dropped for half a second with ERROR in the settings it "
         "takes up then (&D3 loads the stored ones)"}},
       all},
      {"no modem lines",
       {.modemLines = false},
       {{Kind::Say, speed}, {Kind::Problem, "has no modem lines: callbacks cannot be verified on it"}, ok, guard25},
       {"AT", "ATS12?"}},
  };
  return std::vector<Case>(std::begin(cases), std::end(cases));
}

void ExpectFindings(const std::vector<tools::ModemFinding>& got, const Case& c) {
  const std::string shown = Rendered(got);
  ASSERT_EQ(got.size(), c.findings.size()) << shown;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, c.findings[i].first) << shown;
    EXPECT_THAT(got[i].text, HasSubstr(c.findings[i].second)) << shown;
  }
}

TEST(ModemCheckTest, ScriptedModems) {
  for (const Case& c : Cases()) {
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

    ExpectFindings(tools::AskModem(m.Device(), "--modem", 5, 0), c);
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
  // A flock lock belongs to the open file description, so it stands in the way of AskModem's own
  // opening of the device even within one process. LOCK_NB makes the test fail rather than hang if
  // the lock cannot be had.
  ASSERT_EQ(::flock(m.Port(), LOCK_EX | LOCK_NB), 0);
  std::vector<tools::ModemFinding> got = tools::AskModem(m.Device(), "--modem", 5, 0);
  ASSERT_EQ(got.size(), 1u) << Rendered(got);
  EXPECT_EQ(got[0].kind, Kind::Problem);
  // The whole text is compared here, not a piece of it. It carries the wording of EBUSY, whereas
  // flock itself reports a held lock as EWOULDBLOCK.
  EXPECT_EQ(got[0].text, "--modem names \"" + m.Device() + "\": the device is in use: " + std::strerror(EBUSY) +
                             "; the modem is not asked");
  EXPECT_TRUE(m.Commands().empty());
  modem = nullptr;
}

// The script as rfc2217_modem.py plays it, behind a port that another
// program left at 19200 bit/s, 7E1, without flow control.
std::vector<std::string> Served(const Script& s, std::vector<std::string> options = {}) {
  options.insert(options.end(),
                 {"--modem", "hayes", "--baud", "19200", "--frame", "7E1", "--s12", std::to_string(s.s12)});
  if (!s.words) options.insert(options.end(), {"--results", "numeric"});
  const std::pair<bool, const char*> flags[] = {{s.silent, "--silent"},
                                                {s.garbled, "--garbled"},
                                                {s.dcdForced, "--dcd-forced"},
                                                {s.deadAfterDtr, "--dead-after-dtr"},
                                                {s.errorAfterDtr, "--error-after-dtr"}};
  for (const auto& [on, option] : flags)
    if (on) options.push_back(option);
  return options;
}

// The server's events up to the connection's end, one a line.
std::vector<std::string> EventsOfTheConnection(test::Rfc2217Modem& server) {
  EXPECT_TRUE(server.WaitFor("disconnected")) << server.Events();
  std::vector<std::string> lines;
  std::string text = server.Events();
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
    if (lines.back() == "disconnected") break;
  }
  return lines;
}

bool IsCommand(const std::string& event) { return event.starts_with("command "); }

// What follows the modem's last command: the port's settings put back as
// the server had them, and only then the connection's end.
void ExpectPutBack(const std::vector<std::string>& events) {
  auto last = std::find_if(events.rbegin(), events.rend(), IsCommand);
  ASSERT_NE(last, events.rend()) << ::testing::PrintToString(events);
  EXPECT_EQ(std::vector<std::string>(last.base(), events.end()),
            (std::vector<std::string>{"datasize 7", "parity E", "rtscts 0", "baud 19200", "disconnected"}))
      << ::testing::PrintToString(events);
}

// The same modems behind a serial server, asked at a locked speed: the
// same findings, the port set as the door sets it before the first
// command, DTR left up, and the server's own settings back at the end.
TEST(ModemCheckTest, ScriptedModemsBehindASerialServer) {
  if (!test::HavePySerial()) GTEST_SKIP() << "python3-serial (Debian's) is needed";
  for (const Case& c : Cases()) {
    // A line without modem lines is the server's refusal, below.
    if (!c.script.modemLines) continue;
    SCOPED_TRACE(c.name);
    test::Rfc2217Modem server;
    ASSERT_TRUE(server.Start(Served(c.script)));
    const std::string where = server.HostComm();

    ExpectFindings(tools::AskModem(where, "--modem", 5, 1), c);

    const std::vector<std::string> events = EventsOfTheConnection(server);
    std::vector<std::string> commands;
    for (const std::string& e : events)
      if (IsCommand(e)) commands.push_back(e.substr(8));
    EXPECT_EQ(commands, c.commands) << "nothing dialled, nothing stored";
    auto first = std::find_if(events.begin(), events.end(), IsCommand);
    const std::vector<std::string> before(events.begin(), first);
    for (const char* set : {"datasize 8", "parity N", "rtscts 1", "baud 2400"})
      EXPECT_NE(std::find(before.begin(), before.end(), set), before.end()) << set << ::testing::PrintToString(events);
    EXPECT_EQ(std::count(events.begin(), events.end(), "dtr 0"), std::count(events.begin(), events.end(), "dtr 1"))
        << "DTR left up" << ::testing::PrintToString(events);
    ExpectPutBack(events);
  }
}

// A port whose speed the server cannot change: the check says so in its
// report, at the step where the line found it, as the door's console would.
TEST(ModemCheckTest, AServerThatKeepsItsPortsSpeed) {
  if (!test::HavePySerial()) GTEST_SKIP() << "python3-serial (Debian's) is needed";
  test::Rfc2217Modem server;
  ASSERT_TRUE(server.Start(Served(Script{}, {"--keep-baud"})));
  std::vector<tools::ModemFinding> got = tools::AskModem(server.HostComm(), "--modem", 5, 0);
  ASSERT_GE(got.size(), 3u) << Rendered(got);
  EXPECT_EQ(got[0].text, "the modem's port: " + server.HostComm() +
                             " at 19200 bit/s, not the 2400 bit/s of speed code 5 in CONFIG.SL2");
  EXPECT_EQ(got[1].kind, Kind::Problem);
  EXPECT_EQ(got[1].text, "127.0.0.1:" + std::to_string(server.Port()) +
                             ": the server did not set 2400 bit/s; the port runs at 19200 bit/s");
  EXPECT_EQ(got[2].text, "AT: OK");
  EXPECT_EQ(got.size(), 6u) << Rendered(got);
}

// Servers that cannot serve the door, and a value that names none: one
// finding, and no modem is asked.
TEST(ModemCheckTest, ServersThatCannotServeTheDoor) {
  if (!test::HavePySerial()) GTEST_SKIP() << "python3-serial (Debian's) is needed";
  const std::string noModemLines = ": a line without modem lines, on which callbacks cannot be verified";
  struct Refusal {
    std::vector<std::string> options;  // empty: nobody listens
    std::string reason;
  };
  const Refusal refusals[] = {
      {{"--refuse"}, "the server does not speak COM-PORT-OPTION (RFC 2217)" + noModemLines},
      {{"--no-dcd"}, "the server does not report DCD" + noModemLines},
      {{}, std::string("cannot connect: ") + std::strerror(ECONNREFUSED)},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.reason);
    test::Rfc2217Modem server;
    std::string where = "rfc2217:127.0.0.1:" + std::to_string(test::FreePort());
    if (!r.options.empty()) {
      ASSERT_TRUE(server.Start(Served(Script{}, r.options)));
      where = server.HostComm();
    }
    std::vector<tools::ModemFinding> got = tools::AskModem(where, "--modem", 5, 0);
    ASSERT_EQ(got.size(), 1u) << Rendered(got);
    EXPECT_EQ(got[0].kind, Kind::Problem);
    EXPECT_EQ(got[0].text, "--modem names \"" + where + "\": " + r.reason + "; the modem is not asked");
    if (!r.options.empty()) {
      EXPECT_EQ(server.Events().find("command "), std::string::npos) << server.Events();
    }
  }
  std::vector<tools::ModemFinding> got = tools::AskModem("rfc2217:127.0.0.1", "HOSTCOMM", 5, 0);
  ASSERT_EQ(got.size(), 1u) << Rendered(got);
  EXPECT_EQ(got[0].text, "HOSTCOMM names \"rfc2217:127.0.0.1\": expected rfc2217:ADDR:PORT; the modem is not asked");
}

// An ending signal in the wait for the modem's answer: the server's port
// gets its settings back before the connection ends.
TEST(ModemCheckTest, EndingSignalsPutTheServersPortBack) {
  if (!test::HavePySerial()) GTEST_SKIP() << "python3-serial (Debian's) is needed";
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    test::Rfc2217Modem server;
    ASSERT_TRUE(server.Start(Served(Script{.silent = true})));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      platform::sys::Table t = platform::sys::Current();
      t.monotonic_now = &StandingClock;
      platform::sys::ScopedTable seam(t);
      tools::AskModem(server.HostComm(), "--modem", 5, 1);
      _exit(0);
    }
    ASSERT_TRUE(server.WaitFor("command AT")) << server.Events();
    ASSERT_EQ(kill(child, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    ExpectPutBack(EventsOfTheConnection(server));
  }
}

}  // namespace
