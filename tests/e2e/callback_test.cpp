// telver as a real process through the whole callback on the simulated
// telnet line: the exclusion check, the call note, the dial and the ring,
// the password, the upgrade written to USER.SL2, the closing screen and the
// hang-up; and the ways a callback fails. The test plays the caller on a
// telnet client and, where one is needed, the other node.
//
// A run with the host's real tick waits takes about ten seconds and is a
// test of its own, so that ctest runs them side by side. Runs where the
// ring's timing does not matter see their clocks run twenty times faster
// through libfaketime, which the door's tick waits and the simulated modem
// read alike, with a caller's modem that answers the first ring. A delay
// method that does not wait gives the escape no guard time: such a door
// hangs the first call up by DTR, and its attempts, which wait in real
// time, still reach the caller. On the fast clock one 4 ms step of the line's coarse clock is
// 80 ms of modem time, more than the 50 ms by which the door's ten-tick
// silence after its escape outlasts the modem's 500 ms guard time: a
// fast-clock run gives the modem a guard time of 100 ms unless it names
// one, so that the escape holds however the steps fall.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/userfile.h"
#include "host/today.h"
#include "tests/support/telver_session.h"
#include "util/bytes.h"
#include "util/dates.h"

namespace {

using test::LogMessages;
using test::MakeSampleBbs;
using test::TelverSession;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kNoWaits = 3;
constexpr char kPrompt[] = "\r\nPlease enter your Password: ";
constexpr char kCallNoteMenu[] = "(C)ontinue or (Q)uit: ";
constexpr char kHangUpAsData[] = "+++ATH0\r\n";
// The escape taken, the call hung up, the callback answered at once.
constexpr char kCallback[] = "+++\r\nNO CARRIER\r\n\r\nRING\r\n\r\nCONNECT 2400\r\n";
// The escape taken at the end of a run: the modem hangs up.
constexpr char kHungUp[] = "+++\r\nNO CARRIER\r\n";
constexpr char kCannotHangUp[] =
    "  The BBS could not hang up this call and so cannot call you back;\r\n  please tell the Sysop.\r\n";
constexpr char kHungUpByDtr[] = "The escape did not end the first call; hanging up ended it.";
constexpr char kLockFailure[] = "Sorry, your access could not be updated just now; please call again later.";
constexpr char kListNeedsTheSysop[] =
    "Sorry, our list of validated numbers needs the Sysop's attention,\r\nso your access has not been changed.\r\n";
constexpr char kJaneFailed[] = "JANE ROE FAILED VALIDATION at 0123456789";

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

size_t Count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The first offsets where two images differ, for a readable failure.
std::string Differences(const Bytes& got, const Bytes& want) {
  std::string out = "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + "; offsets:";
  int shown = 0;
  for (size_t i = 0; i < std::min(got.size(), want.size()) && shown < 12; ++i) {
    if (got[i] == want[i]) continue;
    out += " " + std::to_string(i) + " (" + std::to_string(got[i]) + " not " + std::to_string(want[i]) + ")";
    ++shown;
  }
  return out;
}

// USER.SL2's header gives the record size at 2 and record 1's place at 4.
size_t RecordStart(const Bytes& users, int n) {
  return util::Load32(users, 4) + static_cast<size_t>(n - 1) * util::Load16(users, 2);
}

size_t PresetAt(int k) { return bbsdata::cfg::presetBase + bbsdata::kPresetSize * static_cast<size_t>(k); }

// The user file as an upgrade with preset k leaves it: the phone, the
// preset's access block with `expiry` over its last three bytes, the time
// left from its call time limit; every other byte as it was.
Bytes Upgraded(Bytes users, const Bytes& config, int user, int k, const std::string& phone, util::PackedDate expiry) {
  namespace u = bbsdata::user;
  size_t at = RecordStart(users, user);
  size_t block = PresetAt(k) + bbsdata::preset::access;
  users[at + u::phone] = static_cast<uint8_t>(phone.size());
  std::copy(phone.begin(), phone.end(), users.begin() + static_cast<long>(at + u::phone + 1));
  std::copy_n(config.begin() + static_cast<long>(block), bbsdata::kAccessBlockSize,
              users.begin() + static_cast<long>(at + u::access));
  users[at + u::expiry] = expiry.year;
  users[at + u::expiry + 1] = expiry.month;
  users[at + u::expiry + 2] = expiry.day;
  users[at + u::timeLeft] = config[block + bbsdata::access::callTimeLimit];
  users[at + u::timeLeft + 1] = config[block + bbsdata::access::callTimeLimit + 1];
  return users;
}

// Another node: a second process that holds an open-file-description lock
// on the header of USER.SL2 until it is destroyed.
class HeaderLockHolder {
 public:
  explicit HeaderLockHolder(const std::string& path) {
    int held[2];
    if (::pipe(held) != 0) return;
    if (::pipe(release_) != 0) {
      ::close(held[0]);
      ::close(held[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(release_[1]);
      int fd = ::open(path.c_str(), O_RDWR);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = 0;
      fl.l_len = 12;
      char ok = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 'h' : 'x';
      (void)!::write(held[1], &ok, 1);
      char c;
      (void)!::read(release_[0], &c, 1);  // until the parent closes the pipe
      ::_exit(0);
    }
    ::close(held[1]);
    ::close(release_[0]);
    char c = 0;
    held_ = pid_ > 0 && ::read(held[0], &c, 1) == 1 && c == 'h';
    ::close(held[0]);
  }
  ~HeaderLockHolder() {
    ::close(release_[1]);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  HeaderLockHolder(const HeaderLockHolder&) = delete;
  HeaderLockHolder& operator=(const HeaderLockHolder&) = delete;
  bool held() const { return held_; }

 private:
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool held_ = false;
};

// The door's tick waits: the host's real ones, a delay method that does not
// wait, or the real ones on clocks that run twenty times faster.
enum class Clock { Real, NoWaits, Fast };

// The environment that runs a door's clocks twenty times faster; empty when
// libfaketime is missing, which the caller asserts.
std::vector<std::string> FastClockEnv() {
  std::string library = test::FakeTimeLibrary();
  if (library.empty()) return {};
  return {"LD_PRELOAD=" + library, "FAKETIME=+0 x20"};
}
// The guard time of a fast-clock run's modem, before the run's own options
// so that a guard they name wins.
constexpr char kFastGuard[] = ",guard=100";
// The simulated line of a fast-clock run: the caller's modem answers the
// first ring.
constexpr char kFastLine[] = "telnet:127.0.0.1:0,guard=100,autoanswer";

class Callback : public ::testing::Test {
 protected:
  // A sample BBS without ANSI and, unless `options` give one, without the
  // board's area code; `cfg` as telver.cfg when given.
  void Make(std::vector<std::string> options = {}, const std::string& cfg = "") {
    options.insert(options.begin(), {"--ansi", "0", "--area-code", "none"});
    ASSERT_TRUE(MakeSampleBbs(dir.Path(), options));
    if (!cfg.empty()) dir.Write("telver.cfg", cfg);
  }
  Bytes Config() const { return AsBytes(dir.Read("CONFIG.SL2")); }
  Bytes Users() const { return AsBytes(dir.Read("USER.SL2")); }
  void PatchConfig(size_t offset, std::initializer_list<uint8_t> bytes) {
    Bytes config = Config();
    std::copy(bytes.begin(), bytes.end(), config.begin() + static_cast<long>(offset));
    dir.Write("CONFIG.SL2", AsText(config));
  }

  // telver on the line that `options` add to; the caller connected.
  void Start(Clock clock, const std::string& options = "") {
    if (clock == Clock::NoWaits) PatchConfig(bbsdata::cfg::delayMethod, {kNoWaits});
    std::vector<std::string> env;
    std::string line = "telnet:127.0.0.1:0";
    if (clock == Clock::Fast) {
      env = FastClockEnv();
      ASSERT_FALSE(env.empty()) << "libfaketime (Debian package libfaketime) is needed";
      line += kFastGuard;
    }
    line += options;
    usersBefore = Users();
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      filesBefore[entry.path().filename()] = dir.Read(entry.path().filename());
    ASSERT_TRUE(run.Start(dir.Path(), {}, line, env));
    ASSERT_TRUE(run.ConnectCaller()) << run.door.Output();
  }

  void Expect(const std::string& text, int timeoutMs = 30000) {
    ASSERT_TRUE(run.caller.WaitFor(text, timeoutMs, seen_))
        << "waiting for:\n" << text << "\ngot:\n" << run.caller.Received().substr(seen_);
    seen_ = run.caller.Received().find(text, seen_) + text.size();
  }

  // Through the introduction and the confirmation up to the dial forms.
  void ToDialForm() {
    Expect("Press [RETURN]");
    run.caller.Type("\r");
    Expect("(C)ontinue, (E)dit #, (Q)uit: ");
    run.caller.Type("c");
    Expect("Choose (1-3): ");
  }
  // Dial form `form` chosen, up to the call note's menu.
  void ToCallNote(char form) {
    ToDialForm();
    run.caller.Type(std::string(1, form));
    Expect(kCallNoteMenu);
  }
  // Continue at the call note; with the real waits the call ends and the
  // door dials.
  void Continue() {
    run.caller.Type("c");
    Expect("Continue\r\n\r\n  Remember to type ATA [RETURN] to force your modem to answer the phone!");
  }

  int End() {
    int code = run.door.Wait();
    run.caller.WaitClosed();
    return code;
  }
  // JANE ROE upgraded with preset A, with the expiry of the day the run
  // began or ended, and the validation logged.
  void ExpectValidated(util::PackedDate early, util::PackedDate late) {
    Bytes after = Users();
    Bytes withEarly = Upgraded(usersBefore, Config(), 1, 1, "012-345-6789", early);
    Bytes withLate = Upgraded(usersBefore, Config(), 1, 1, "012-345-6789", late);
    EXPECT_TRUE(after == withEarly || after == withLate) << Differences(after, withLate);
    EXPECT_EQ(LogMessages(dir), (std::vector<std::string>{"JANE ROE entered TELVER",
                                                          "JANE ROE VALIDATED at 012-345-6789"}));
  }
  // The caller answers the ring, and gives the password on the new call.
  void AnswerAndLogIn(const std::string& connect) {
    run.caller.Type("ATA\r");
    Expect("ATA\r\r\nCONNECT " + connect + "\r\n");
    Expect(kPrompt);
    run.caller.Type("SECRET\r");
  }
  // What the caller received from `from` on.
  std::string Rest(size_t from) const { return run.caller.Received().substr(from); }

  // `secret`, typed at the password prompt, nowhere the run left a trace:
  // on neither screen from the prompt on, and in no file of the folder that
  // did not already hold it before the run.
  void ExpectNowhere(const std::string& secret) {
    std::string word = Upper(secret);
    const std::string prompt = "Please enter your Password: ";
    size_t callerFrom = run.caller.Received().find(prompt);
    size_t doorFrom = run.door.Output().find(prompt);
    ASSERT_NE(callerFrom, std::string::npos);
    ASSERT_NE(doorFrom, std::string::npos);
    EXPECT_EQ(Upper(Rest(callerFrom)).find(word), std::string::npos);
    EXPECT_EQ(Upper(run.door.Output().substr(doorFrom)).find(word), std::string::npos);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path())) {
      if (!entry.is_regular_file()) continue;
      std::string name = std::filesystem::relative(entry.path(), dir.Path());
      std::string before = filesBefore.count(name) ? Upper(filesBefore[name]) : "";
      if (before.find(word) != std::string::npos) continue;
      EXPECT_EQ(Upper(dir.Read(name)).find(word), std::string::npos) << name;
    }
  }

  TempDir dir;
  TelverSession run;
  Bytes usersBefore;
  std::map<std::string, std::string> filesBefore;
  size_t seen_ = 0;
};

// The validated runs with the real waits: the table differs in telver.cfg's
// last line and in whether validate.txt is there.
struct ValidatedRun {
  const char* name;
  bool excludeValidated;
  bool validateTxt;
  char form;
  const char* dialled;
};

void PrintTo(const ValidatedRun& row, std::ostream* os) { *os << row.name; }

class Validated : public Callback, public ::testing::WithParamInterface<ValidatedRun> {};

TEST_P(Validated, UpgradesTheRecordLogsAndHangsUp) {
  const ValidatedRun& row = GetParam();
  Make({}, std::string("A\r\nATDT\r\n+++\r\nATH0\r\n") + (row.excludeValidated ? "TRUE" : "FALSE") + "\r\n");
  const char* closing = "Validated: call again whenever you wish.\r\n";
  if (row.validateTxt) {
    dir.Write("validate.txt", closing);
  } else {
    std::filesystem::remove(dir.File("validate.txt"));
    // A negative limit and a ratio above 127 in the summary.
    size_t block = PresetAt(1) + bbsdata::preset::access;
    PatchConfig(block + bbsdata::access::transferRatio, {200, 0xFB, 0xFF});
  }
  Start(Clock::Real, ",autoanswer");
  ToCallNote(row.form);
  util::PackedDate early = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1)));
  Continue();
  // The first call ends, then the callback rings and the caller's modem
  // answers it.
  Expect("+++\r\nNO CARRIER\r\n\r\nRING\r\n\r\nCONNECT 2400\r\n\r\n  Welcome back!");
  Expect(kPrompt);
  run.caller.Type(" secret \r");
  Expect("........\r\n");
  size_t closingAt = seen_;
  EXPECT_EQ(End(), 0);
  util::PackedDate late = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1)));

  // The closing screen, then the hang-up: the escape reaches the caller,
  // the hang-up string the modem, which drops the call.
  std::string shown = Rest(closingAt);
  if (row.validateTxt) {
    EXPECT_EQ(shown, std::string(closing) + "+++\r\nNO CARRIER\r\n");
  } else {
    auto value = [&](size_t field) {
      return std::to_string(util::LoadI16(Config(), PresetAt(1) + bbsdata::preset::access + field));
    };
    EXPECT_EQ(shown, "  Thank you for your time.  Your access has now been upgraded!\r\n\r\n"
                     "You may call back whenever you wish.\r\n\r\n\r\n"
                     "Message Base Access: " + value(bbsdata::access::messageAccess) +
                         "\r\nFile Access        : " + value(bbsdata::access::fileAccess) +
                         "\r\nUp/Download Ratio  : 200\r\nTime Limit Per Day : -5"
                         "\r\nTime Limit Per Call: " + value(bbsdata::access::callTimeLimit) +
                         "\r\n\r\n+++\r\nNO CARRIER\r\n");
  }
  EXPECT_EQ(Count(run.caller.Received(), kPrompt), 1u);
  EXPECT_NE(run.door.Output().find("CONNECT: 2400"), std::string::npos) << run.door.Output();

  ExpectValidated(early, late);
  EXPECT_EQ(dir.Read("exclude.cfg"), row.excludeValidated ? std::string(row.dialled) + "\r\n" : "");
  ExpectNowhere("secret");
}

INSTANTIATE_TEST_SUITE_P(Runs, Validated,
                         ::testing::Values(ValidatedRun{"ExcludedAfterwardsWithValidateTxt", true, true, '1',
                                                        "10123456789"},
                                           ValidatedRun{"NotExcludedWithTheSummary", false, false, '3', "3456789"}),
                         [](const auto& test) { return std::string(test.param.name); });

// How the first call ends decides whether the door may dial: the modem's
// guard time against the door's ten-tick wait, a delay method that does not
// wait at all, a modem that ignores DTR. The caller answers the ring by
// hand.
struct FirstCallRun {
  const char* name;
  Clock clock;
  const char* options;
  enum Outcome { ByEscape, ByHangUp, NotEnded } outcome;
};

void PrintTo(const FirstCallRun& row, std::ostream* os) { *os << row.name; }

class FirstCall : public Callback, public ::testing::WithParamInterface<FirstCallRun> {};

TEST_P(FirstCall, EndsBeforeTheDialOrNothingIsDialled) {
  const FirstCallRun& row = GetParam();
  Make();
  Start(row.clock, row.options);
  ToCallNote('1');
  const std::string excludeBefore = dir.Read("exclude.cfg");
  util::PackedDate early = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1)));
  Continue();
  const std::string noteEnd = "the modems to establish to correct connect speed...";
  const size_t dialFrom = run.caller.Received().find(noteEnd) + noteEnd.size();
  const bool validated = row.outcome == FirstCallRun::ByEscape || row.outcome == FirstCallRun::ByHangUp;
  if (validated) {
    // The escape reached the modem, or went to the caller as data and the
    // call was hung up; either way the call ended before the ring.
    Expect(row.outcome == FirstCallRun::ByEscape ? "+++\r\nNO CARRIER\r\n\r\nRING\r\n"
                                                 : "+++ATH0\r\n\r\nNO CARRIER\r\n\r\nRING\r\n");
    AnswerAndLogIn("2400");
  }
  EXPECT_EQ(End(), 0);
  util::PackedDate late = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1)));
  const std::string& caller = run.caller.Received();
  const std::string console = run.door.Output();

  EXPECT_EQ(console.find(kHungUpByDtr) != std::string::npos, row.outcome == FirstCallRun::ByHangUp) << console;
  if (validated) {
    // The password was asked once, on the callback.
    EXPECT_EQ(Count(caller, kPrompt), 1u);
    EXPECT_GT(caller.find(kPrompt), caller.find("CONNECT 2400")) << caller;
    ExpectValidated(early, late);
    return;
  }
  // Nothing was dialled over the caller's own call: the caller, who would
  // have read the dial command as data, got the sentence instead, and
  // QuitDoor's strings, which are data too.
  EXPECT_EQ(Rest(dialFrom), std::string("+++ATH0\r\n\r\n\r\n") + kCannotHangUp + kHangUpAsData);
  EXPECT_NE(console.find("  The BBS could not hang up this call and so cannot call you back;\n"
                         "  please tell the Sysop.\n"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("Neither the escape nor hanging up ended the first call: no callback.\n"), std::string::npos)
      << console;
  EXPECT_EQ(console.find("Dialling"), std::string::npos) << console;
  EXPECT_EQ(caller.find(kPrompt), std::string::npos);
  EXPECT_EQ(Users(), usersBefore);
  EXPECT_EQ(dir.Read("exclude.cfg"), excludeBefore);
  EXPECT_EQ(LogMessages(dir), (std::vector<std::string>{"JANE ROE entered TELVER",
                                                        "JANE ROE FAILED VALIDATION at 0123456789"}));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FirstCall,
    ::testing::Values(FirstCallRun{"Guard500ByTheEscape", Clock::Real, "", FirstCallRun::ByEscape},
                      FirstCallRun{"Guard1000ByHangUp", Clock::Real, ",guard=1000", FirstCallRun::ByHangUp},
                      // The attempts wait in real time whatever the delay method.
                      FirstCallRun{"NoWaitsByHangUp", Clock::NoWaits, "", FirstCallRun::ByHangUp},
                      FirstCallRun{"DtrIgnoredIsNotDialledOver", Clock::Real, ",guard=1000,dtr=ignore",
                                   FirstCallRun::NotEnded}),
    [](const auto& test) { return std::string(test.param.name); });

// The caller types ATA at the ring, and meanwhile another node changes a
// byte of the same record that the upgrade does not touch: it is kept.
TEST_F(Callback, AnsweredByHandKeepsAnotherNodesChange) {
  Make();
  Start(Clock::Real, ",connect=14400/ARQ");
  ToCallNote('1');
  util::PackedDate early = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1)));
  Continue();
  Expect("+++\r\nNO CARRIER\r\n\r\nRING\r\n");
  size_t other = RecordStart(usersBefore, 1) + bbsdata::user::timeLeft + 4;
  uint8_t changed = static_cast<uint8_t>(usersBefore[other] ^ 0x5A);
  {
    int fd = ::open(dir.File("USER.SL2").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &changed, 1, static_cast<off_t>(other)), 1);
    ::close(fd);
  }
  AnswerAndLogIn("14400/ARQ");
  EXPECT_EQ(End(), 0);
  util::PackedDate late = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1)));

  EXPECT_NE(run.door.Output().find("CONNECT: 14400\n"), std::string::npos) << run.door.Output();
  Bytes expectedBase = usersBefore;
  expectedBase[other] = changed;
  Bytes after = Users();
  Bytes withEarly = Upgraded(expectedBase, Config(), 1, 1, "012-345-6789", early);
  Bytes withLate = Upgraded(expectedBase, Config(), 1, 1, "012-345-6789", late);
  EXPECT_TRUE(after == withEarly || after == withLate) << Differences(after, withLate);
  EXPECT_EQ(LogMessages(dir).back(), "JANE ROE VALIDATED at 012-345-6789");
}

// Another node holds the header lock through all the door's attempts: no
// write, no exclusion, one plain sentence and a failed validation.
TEST_F(Callback, HeaderLockHeldByAnotherNodeIsNoValidation) {
  Make({"--nodes", "2"});
  Start(Clock::Fast, ",autoanswer");
  ToCallNote('1');
  run.caller.Type("c");
  Expect(kCallback);
  Expect(kPrompt);
  HeaderLockHolder other(dir.File("USER.SL2"));
  ASSERT_TRUE(other.held());
  run.caller.Type("secret\r");
  Expect(std::string("......\r\n\r\n") + kLockFailure + "\r\n" + kHungUp);
  EXPECT_EQ(End(), 0);
  EXPECT_NE(run.door.Output().find("LOCK Error 33 on file " + dir.Path() + "/USER.SL2\n"), std::string::npos)
      << run.door.Output();
  EXPECT_NE(run.door.Output().find(kLockFailure), std::string::npos);
  EXPECT_EQ(Rest(seen_).find("upgraded"), std::string::npos);
  EXPECT_EQ(Users(), usersBefore);
  EXPECT_EQ(dir.Read("exclude.cfg"), "");
  EXPECT_EQ(LogMessages(dir), (std::vector<std::string>{"JANE ROE entered TELVER",
                                                        "JANE ROE FAILED VALIDATION at 0123456789"}));
}

// Another node holds the header lock through the door's start, so the
// caller's record cannot be read: the caller is told that the user file is
// busy, on both screens, and the run ends before the introduction, with no
// modem string, no dial and nothing written but the arrival line.
TEST_F(Callback, HeaderLockHeldAtTheStartEndsTheRunBeforeAnyDial) {
  constexpr char kBusy[] = "Sorry, the user file is busy just now; please call this door again in a moment.";
  Make({"--nodes", "2"});
  HeaderLockHolder other(dir.File("USER.SL2"));
  ASSERT_TRUE(other.held());
  Start(Clock::NoWaits);
  Expect(std::string("\r\n\r\n") + kBusy + "\r\n");
  EXPECT_EQ(End(), 0);
  const std::string& console = run.door.Output();
  EXPECT_NE(console.find("LOCK Error 33 on file " + dir.Path() + "/USER.SL2\n"), std::string::npos) << console;
  EXPECT_NE(console.find(kBusy), std::string::npos) << console;
  EXPECT_EQ(Rest(seen_), "");
  for (const char* modem : {"+++", "ATH", "ATD", "Press [RETURN]"})
    EXPECT_EQ(run.caller.Received().find(modem), std::string::npos) << modem;
  EXPECT_EQ(Users(), usersBefore);
  EXPECT_EQ(dir.Read("exclude.cfg"), "");
  EXPECT_EQ(LogMessages(dir), (std::vector<std::string>{" entered TELVER"}));
}

TEST_F(Callback, ThreeWrongPasswordsHangUpAndFail) {
  Make();
  Start(Clock::Fast, ",autoanswer");
  ToCallNote('2');
  run.caller.Type("c");
  Expect(kCallback);
  // Blanks inside an entry count.
  for (const char* entry : {"wrong\r", "SECRET1\r", "SEC RET\r"}) {
    Expect(kPrompt);
    run.caller.Type(entry);
  }
  // One sentence before the hang-up.
  Expect(".......\r\n\r\nSorry, that is not the password on file, so your access has not been changed.\r\n" +
         std::string(kHungUp));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Count(run.caller.Received(), kPrompt), 3u);
  EXPECT_EQ(Users(), usersBefore);
  EXPECT_EQ(dir.Read("exclude.cfg"), "");
  EXPECT_EQ(LogMessages(dir), (std::vector<std::string>{"JANE ROE entered TELVER",
                                                        "JANE ROE FAILED VALIDATION at 0123456789"}));
}

// User 4 has no password and no phone: the number typed with Edit # is the
// one stored, and the first entry, an empty one, is accepted.
// A caller who answers the callback and then types nothing is ended after
// line 7's minute, on clocks twenty times faster: one line, then the
// hang-up and the FAILED line.
TEST_F(Callback, SilentCallerAtThePasswordIsHungUpAndFails) {
  Make({}, "A\r\nATDT\r\n+++\r\nATH0\r\nTRUE\r\n\r\n1\r\n");
  Start(Clock::Fast, ",autoanswer");
  ToCallNote('2');
  run.caller.Type("c");
  Expect(kCallback);
  Expect(kPrompt);
  Expect("\r\n\r\nNo key for 1 minute, so this call ends here and your access has not been changed.\r\n" +
         std::string(kHungUp));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Users(), usersBefore);
  EXPECT_EQ(dir.Read("exclude.cfg"), "");
  EXPECT_EQ(LogMessages(dir), (std::vector<std::string>{"JANE ROE entered TELVER",
                                                        "JANE ROE FAILED VALIDATION at 0123456789"}));
}

TEST_F(Callback, UserWithoutPasswordIsAcceptedAtOnce) {
  Make({"--user", "4"});
  Start(Clock::Fast, ",autoanswer");
  Expect("Press [RETURN]");
  run.caller.Type("\r");
  Expect("(C)ontinue, (E)dit #, (Q)uit: ");
  run.caller.Type("e");
  Expect("Enter Phone # (###-###-####): ");
  run.caller.Type("5551230000\r");
  Expect("(C)ontinue, (E)dit #, (Q)uit: ");
  run.caller.Type("c");
  Expect("Choose (1-3): ");
  run.caller.Type("3");
  Expect(kCallNoteMenu);
  util::PackedDate early = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1)));
  run.caller.Type("c");
  Expect(kCallback);
  Expect(kPrompt);
  run.caller.Type("\r");
  EXPECT_EQ(End(), 0);
  util::PackedDate late = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1)));
  EXPECT_EQ(Count(run.caller.Received(), kPrompt), 1u);
  Bytes after = Users();
  Bytes withEarly = Upgraded(usersBefore, Config(), 4, 1, "555-123-0000", early);
  Bytes withLate = Upgraded(usersBefore, Config(), 4, 1, "555-123-0000", late);
  EXPECT_TRUE(after == withEarly || after == withLate) << Differences(after, withLate);
  EXPECT_EQ(LogMessages(dir).back(), "OLAF NOPASS VALIDATED at 555-123-0000");
  EXPECT_EQ(dir.Read("exclude.cfg"), "1230000\r\n");
}

// Preset letters of telver.cfg: A and L are applied, M and Z change nothing
// and still count as a success; a preset of 0 days gives no expiry date.
struct PresetRun {
  const char* name;
  const char* letter;
  int preset;  // 0: no change
  bool zeroDays;
};

void PrintTo(const PresetRun& row, std::ostream* os) { *os << row.name; }

class Presets : public Callback, public ::testing::WithParamInterface<PresetRun> {};

TEST_P(Presets, LetterChoosesTheUpgrade) {
  const PresetRun& row = GetParam();
  Make({}, std::string(row.letter) + "\r\nATDT\r\n+++\r\nATH0\r\nTRUE\r\n");
  if (row.zeroDays) PatchConfig(PresetAt(row.preset), {0, 0});
  Start(Clock::Fast, ",autoanswer");
  ToCallNote('1');
  util::PackedDate early = row.preset ? host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(row.preset))) :
                                        util::PackedDate{};
  run.caller.Type("c");
  Expect(kCallback);
  Expect(kPrompt);
  run.caller.Type("secret\r");
  EXPECT_EQ(End(), 0);
  Bytes after = Users();
  if (row.preset == 0) {
    EXPECT_EQ(after, usersBefore);
    EXPECT_EQ(LogMessages(dir).back(), "JANE ROE VALIDATED at 0123456789");
  } else {
    util::PackedDate late = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(row.preset)));
    if (row.zeroDays) {
      EXPECT_EQ(early, util::PackedDate{});
    }
    Bytes withEarly = Upgraded(usersBefore, Config(), 1, row.preset, "012-345-6789", early);
    Bytes withLate = Upgraded(usersBefore, Config(), 1, row.preset, "012-345-6789", late);
    EXPECT_TRUE(after == withEarly || after == withLate) << Differences(after, withLate);
    EXPECT_EQ(LogMessages(dir).back(), "JANE ROE VALIDATED at 012-345-6789");
  }
  EXPECT_EQ(dir.Read("exclude.cfg"), "10123456789\r\n");
}

INSTANTIATE_TEST_SUITE_P(Letters, Presets,
                         ::testing::Values(PresetRun{"A", "A", 1, false}, PresetRun{"L", "l", 12, false},
                                           PresetRun{"M", "M", 0, false}, PresetRun{"Z", "Z", 0, false},
                                           PresetRun{"ZeroDays", "B", 2, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// The number 012-345-6789 is dialled as 10123456789 (form 1), 13456789
// (form 2) or 3456789 (form 3).
struct ExclusionCase {
  const char* name;
  const char* file;  // nullptr: no exclude.cfg
  char form;
  bool refused;
};

void PrintTo(const ExclusionCase& row, std::ostream* os) { *os << row.name; }

class Exclusion : public Callback, public ::testing::WithParamInterface<ExclusionCase> {};

TEST_P(Exclusion, ListRefusesOrPasses) {
  const ExclusionCase& row = GetParam();
  Make();
  if (row.file == nullptr) {
    std::filesystem::remove(dir.File("exclude.cfg"));
  } else {
    dir.Write("exclude.cfg", row.file);
  }
  Start(Clock::NoWaits);
  ToDialForm();
  const size_t chosen = seen_;
  run.caller.Type(std::string(1, row.form));
  if (row.file == nullptr) {
    EXPECT_EQ(End(), 2);
  } else if (row.refused) {
    Expect("  Sorry, but the number that you have entered has been excluded from TELVER's\r\ncalling list.  "
           "There are three ways a number can be excluded:\r\n\r\n     1.  The number has already been used");
    Expect("please contact the Sysop -\r\n\r\nPress [RETURN]");
    run.caller.Type("\r");
    EXPECT_EQ(End(), 0);
  } else {
    Expect(kCallNoteMenu);
    run.caller.Type("q");
    EXPECT_EQ(End(), 0);
    EXPECT_EQ(Rest(seen_), "Quit");
    EXPECT_EQ(Rest(chosen).find("excluded"), std::string::npos);
  }
  // Nothing reached the modem: its strings would show as data here.
  EXPECT_EQ(Rest(chosen).find("+++"), std::string::npos);
  EXPECT_EQ(Rest(chosen).find("ATDT"), std::string::npos);
  EXPECT_EQ(LogMessages(dir), std::vector<std::string>{"JANE ROE entered TELVER"});
  if (row.file != nullptr) {
    EXPECT_EQ(dir.Read("exclude.cfg"), row.file);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, Exclusion,
    ::testing::Values(ExclusionCase{"OneRefusesForm1", "1\r\n", '1', true},
                      ExclusionCase{"OneRefusesForm2", "1\r\n", '2', true},
                      ExclusionCase{"OnePassesForm3", "1\r\n", '3', false},
                      ExclusionCase{"FullNumberRefusesForm1", "555\r\n10123456789\r\n", '1', true},
                      ExclusionCase{"FullNumberPassesForm2", "10123456789\r\n", '2', false},
                      ExclusionCase{"FullNumberPassesForm3", "10123456789\r\n", '3', false},
                      ExclusionCase{"TwelveDigitsPass", "101234567890\r\n", '1', false},
                      ExclusionCase{"TrailingBlankPasses", "3456789 \r\n", '3', false},
                      ExclusionCase{"LineAfterEndOfFileMarkPasses", "555\r\n\x1a" "3456789\r\n", '3', false},
                      ExclusionCase{"EmptyLineRefusesNothing", "555\r\n\r\n", '3', false},
                      ExclusionCase{"LineAfterEmptyLineRefuses", "555\r\n\r\n3456789\r\n", '3', true},
                      ExclusionCase{"EmptyFilePasses", "", '1', false},
                      ExclusionCase{"LineFeedsAloneAreOneLine", "3456789\n1\n", '3', false},
                      ExclusionCase{"MissingFileEndsWithTwo", nullptr, '1', false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Callback, CarrierLostAtTheCallNote) {
  Make();
  Start(Clock::NoWaits);
  ToCallNote('1');
  run.caller.Close();
  EXPECT_EQ(run.door.Wait(), 0);
  EXPECT_EQ(LogMessages(dir), std::vector<std::string>{"JANE ROE entered TELVER"});
  EXPECT_EQ(Users(), usersBefore);
}

TEST_F(Callback, CarrierLostAtThePasswordPrompt) {
  Make();
  Start(Clock::Fast, ",autoanswer");
  ToCallNote('1');
  run.caller.Type("c");
  Expect(kCallback);
  Expect(kPrompt);
  run.caller.Close();
  EXPECT_EQ(run.door.Wait(), 0);
  EXPECT_EQ(LogMessages(dir), (std::vector<std::string>{"JANE ROE entered TELVER",
                                                        "JANE ROE FAILED VALIDATION at 0123456789"}));
  EXPECT_EQ(Users(), usersBefore);
  EXPECT_EQ(dir.Read("exclude.cfg"), "");
}

// The caller hangs up for good while the phone rings: the door dials on
// without a carrier and fails the validation.
TEST_F(Callback, CarrierLostDuringTheDial) {
  Make();
  Start(Clock::Fast);
  ToCallNote('3');
  Continue();
  Expect("+++\r\nNO CARRIER\r\n\r\nRING\r\n");
  run.caller.Close();
  EXPECT_EQ(run.door.Wait(240000), 0);
  // Each dial ends in NO CARRIER: the callee has gone.
  EXPECT_EQ(Count(run.door.Output(), "Modem: NO CARRIER\n"), 4u) << run.door.Output();
  size_t end = run.door.Output().find("No attempt reached the caller: no callback.\n");
  ASSERT_NE(end, std::string::npos) << run.door.Output();
  EXPECT_EQ(run.door.Output().find("Password", end), std::string::npos);
  EXPECT_EQ(LogMessages(dir), (std::vector<std::string>{"JANE ROE entered TELVER",
                                                        "JANE ROE FAILED VALIDATION at 0123456789"}));
  EXPECT_EQ(Users(), usersBefore);
}

// The dial is answered BUSY or NO CARRIER, and meanwhile someone else who
// knows JANE ROE's password calls the BBS, whose modem answers outside calls
// by itself (S0=1). That call is not the callback: its caller is never
// asked anything, nothing is raised or listed, and the run fails.
struct OutsideCallRun {
  const char* dial;  // the dial= option
  const char* said;  // the modem's answer to each dial
};

void PrintTo(const OutsideCallRun& row, std::ostream* os) { *os << row.dial; }

class OutsideCall : public Callback, public ::testing::WithParamInterface<OutsideCallRun> {};

TEST_P(OutsideCall, IsNeverTheCallback) {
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

INSTANTIATE_TEST_SUITE_P(AfterTheDial, OutsideCall,
                         ::testing::Values(OutsideCallRun{"busy", "BUSY"}, OutsideCallRun{"nocarrier", "NO CARRIER"}),
                         [](const auto& test) { return std::string(test.param.dial); });

// Comm port 0 asks the service to open nothing, and the telnet line serves
// the caller all the same: the first call is seen to end, and the callback
// validates.
TEST_F(Callback, CommPortZeroIsServedAsAnyPort) {
  Make({"--port", "0"});
  Start(Clock::Fast, ",autoanswer");
  util::PackedDate early = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1)));
  ToCallNote('1');
  run.caller.Type("c");
  Expect(kCallback);
  Expect(kPrompt);
  run.caller.Type("SECRET\r");
  EXPECT_EQ(End(), 0);
  ExpectValidated(early, host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1))));
}

// Nobody types ATA: each of the four dial commands rings the caller's phone
// fifteen times, two seconds apart, until the modem gives up after 30 s and
// says NO CARRIER, which ends the attempt.
TEST_F(Callback, DialNeverAnsweredRingsFourTimesThenFails) {
  Make();
  Start(Clock::Fast);
  ToCallNote('1');
  Continue();
  size_t dialled = seen_;
  Expect("+++\r\nNO CARRIER\r\n\r\nRING\r\n");
  EXPECT_EQ(run.door.Wait(240000), 0);
  run.caller.WaitClosed();
  EXPECT_EQ(Count(Rest(dialled), "\r\nRING\r\n"), 4u * 15) << Rest(dialled);
  EXPECT_EQ(Count(Rest(dialled), "NO CARRIER"), 1u) << Rest(dialled);
  EXPECT_EQ(Rest(dialled).find("Password"), std::string::npos);
  // Each dial rang until its NO CARRIER, and the next followed at once.
  EXPECT_EQ(Count(run.door.Output(), "Modem: NO CARRIER\n"), 4u) << run.door.Output();
  EXPECT_NE(run.door.Output().find("No attempt reached the caller: no callback.\n"), std::string::npos)
      << run.door.Output();
  EXPECT_EQ(run.door.Output().find("CONNECT: "), std::string::npos) << run.door.Output();
  EXPECT_EQ(LogMessages(dir), (std::vector<std::string>{"JANE ROE entered TELVER",
                                                        "JANE ROE FAILED VALIDATION at 0123456789"}));
  EXPECT_EQ(Users(), usersBefore);
  EXPECT_EQ(dir.Read("exclude.cfg"), "");
}

}  // namespace

namespace {

// One caller's whole run on a shared data folder: who calls (user number
// and password), the number typed at Edit # (empty: the record's number
// confirmed), the dial form's key, and what comes of it.
enum class Outcome { Validated, Refused, NotOffered, ListNeedsTheSysop };

struct LineRun {
  int user;
  const char* password;
  const char* typed;
  char form;
  Outcome outcome;
  const char* logged;  // the run's last log line, or nullptr for none after the arrival
};

struct LineTable {
  const char* name;
  const char* areaCode;  // "none": a five-line telver.cfg
  std::vector<LineRun> runs;
  std::string excluded;     // exclude.cfg afterwards
  std::string listed = "";  // exclude.cfg before the first run
};

void PrintTo(const LineTable& row, std::ostream* os) { *os << row.name; }

class OneLine : public Callback, public ::testing::WithParamInterface<LineTable> {
 protected:
  // One run with its own session, through to its end; returns the bytes
  // the caller received.
  std::string RunOnce(const LineRun& r) {
    Bytes config = Config();
    util::Store32(config, bbsdata::cfg::userNumber, static_cast<uint32_t>(r.user));
    dir.Write("CONFIG.SL2", AsText(config));
    TelverSession s;
    size_t seen = 0;
    auto expect = [&](const std::string& text) {
      EXPECT_TRUE(s.caller.WaitFor(text, 30000, seen)) << "waiting for:\n" << text << "\ngot:\n"
                                                       << s.caller.Received().substr(seen);
      size_t at = s.caller.Received().find(text, seen);
      if (at != std::string::npos) seen = at + text.size();
    };
    const std::vector<std::string> env = FastClockEnv();
    EXPECT_FALSE(env.empty()) << "libfaketime (Debian package libfaketime) is needed";
    EXPECT_TRUE(s.Start(dir.Path(), {}, kFastLine, env));
    EXPECT_TRUE(s.ConnectCaller()) << s.door.Output();
    expect("Press [RETURN]");
    s.caller.Type("\r");
    expect("(C)ontinue, (E)dit #, (Q)uit: ");
    if (*r.typed != '\0') {
      s.caller.Type("e");
      expect("Enter Phone # (###-###-####): ");
      s.caller.Type(std::string(r.typed) + "\r");
      expect("(C)ontinue, (E)dit #, (Q)uit: ");
    }
    s.caller.Type("c");
    expect("Choose (1");
    s.caller.Type(std::string(1, r.form));
    switch (r.outcome) {
      case Outcome::Validated:
      case Outcome::ListNeedsTheSysop:
        expect(kCallNoteMenu);
        s.caller.Type("c");
        expect(kPrompt);
        s.caller.Type(std::string(r.password) + "\r");
        break;
      case Outcome::Refused:
        expect("has been excluded from TELVER's");
        expect("Press [RETURN]");
        s.caller.Type("\r");
        break;
      case Outcome::NotOffered:
        // The key does nothing; the caller gives up and hangs up.
        expect("): ");
        s.caller.Close();
        break;
    }
    EXPECT_EQ(s.door.Wait(), 0) << s.door.Output();
    s.caller.WaitClosed();
    return s.caller.Received();
  }
};

// The caller controls one line, reachable in all three dial forms, and
// tries it for several users of one board.
TEST_P(OneLine, ValidatesOneUser) {
  const LineTable& t = GetParam();
  Make({"--users", "5", "--nodes", "2", "--area-code", t.areaCode});
  dir.Write("exclude.cfg", t.listed);
  for (const LineRun& r : t.runs) {
    SCOPED_TRACE("user " + std::to_string(r.user) + " typing " + r.typed + " form " + r.form);
    const Bytes before = Users();
    const std::vector<std::string> logBefore = LogMessages(dir);
    const std::string received = RunOnce(r);
    const Bytes after = Users();
    const size_t at = RecordStart(before, r.user);
    const bool raised = !std::equal(before.begin() + static_cast<long>(at), before.begin() + static_cast<long>(at + 256),
                                    after.begin() + static_cast<long>(at));
    EXPECT_EQ(raised, r.outcome == Outcome::Validated);
    std::vector<std::string> log = LogMessages(dir);
    std::vector<std::string> added(log.begin() + static_cast<long>(std::min(log.size(), logBefore.size() + 1)), log.end());
    EXPECT_EQ(added, r.logged == nullptr ? std::vector<std::string>{} : std::vector<std::string>{r.logged});
    if (r.outcome == Outcome::Refused || r.outcome == Outcome::NotOffered) {
      EXPECT_EQ(received.find("ATDT"), std::string::npos) << "dialled";
    }
    if (r.outcome == Outcome::ListNeedsTheSysop) {
      EXPECT_NE(received.find(kListNeedsTheSysop), std::string::npos) << received;
    }
    if (r.outcome == Outcome::NotOffered) {
      EXPECT_NE(received.find("  (2) and (3) reach only our own area code, 012, so this number needs (1)."
                              "\r\n\r\nChoose (1): "), std::string::npos)
          << received;
    }
    if (std::string_view(t.areaCode) == "none") {
      // Five lines: the dial forms as they have always been shown.
      EXPECT_NE(received.find("\r\n\r\nChoose (1-3): "), std::string::npos);
      EXPECT_EQ(received.find("area code"), std::string::npos);
    }
  }
  EXPECT_EQ(dir.Read("exclude.cfg"), t.excluded);
}

const char kJane[] = "JANE ROE VALIDATED at 012-345-6789";

// An end-of-file mark more than 128 bytes before the end, with the entries
// an old tool appended after it: the door never reads them, and its own
// appends would land there too.
std::string MarkBeforeTheEnd() {
  std::string list = "1900\r\n\x1a";
  for (int i = 10; i < 26; ++i) list += "55500" + std::to_string(i) + "\r\n";
  return list;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OneLine,
    ::testing::Values(
        // One line, three users: with the area code only the first.
        LineTable{"ThreeFormsWithTheAreaCode", "012",
                  {{1, "SECRET", "", '1', Outcome::Validated, kJane},
                   {2, "LETMEIN", "0123456789", '3', Outcome::Refused, nullptr},
                   {3, "BLUEBIRD", "0123456789", '2', Outcome::Refused, nullptr}},
                  "10123456789\r\n"},
        // Without it, the three forms are three numbers to the list.
        LineTable{"ThreeFormsWithoutTheAreaCode", "none",
                  {{1, "SECRET", "", '1', Outcome::Validated, kJane},
                   {2, "LETMEIN", "0123456789", '3', Outcome::Validated, "JOHN DOE VALIDATED at 012-345-6789"},
                   {3, "BLUEBIRD", "0123456789", '2', Outcome::Validated, "RITA NODE VALIDATED at 012-345-6789"}},
                  "10123456789\r\n3456789\r\n13456789\r\n"},
        // A local form first: its whole number goes on the list.
        LineTable{"LocalFormFirst", "012",
                  {{1, "SECRET", "", '3', Outcome::Validated, kJane},
                   {2, "LETMEIN", "0123456789", '1', Outcome::Refused, nullptr},
                   {5, "PASS5", "0123456789", '2', Outcome::Refused, nullptr}},
                  "10123456789\r\n"},
        // Another area code cannot be dialled by the local forms, so it is
        // never recorded as verified through them; form 1 dials it whole.
        LineTable{"AreaCodeLie", "012",
                  {{2, "LETMEIN", "5553456789", '3', Outcome::NotOffered, nullptr},
                   {2, "LETMEIN", "5553456789", '2', Outcome::NotOffered, nullptr},
                   {2, "LETMEIN", "5553456789", '1', Outcome::Validated, "JOHN DOE VALIDATED at 555-345-6789"}},
                  "15553456789\r\n"},
        // A line of another area, validated whole, does not refuse the
        // board's own line with the same seven digits.
        LineTable{"SameSevenDigitsElsewhere", "012",
                  {{3, "BLUEBIRD", "5553456789", '1', Outcome::Validated, "RITA NODE VALIDATED at 555-345-6789"},
                   {1, "SECRET", "", '3', Outcome::Validated, kJane},
                   {5, "PASS5", "5553456789", '1', Outcome::Refused, nullptr}},
                  "15553456789\r\n10123456789\r\n"},
        // Entries made before the area code was set: the local forms of the
        // board's own line stand for its whole number too.
        LineTable{"LocalEntryStandsForTheWholeLine", "012",
                  {{1, "SECRET", "", '1', Outcome::Refused, nullptr},
                   {2, "LETMEIN", "0123456789", '2', Outcome::Refused, nullptr},
                   {3, "BLUEBIRD", "0123456789", '3', Outcome::Refused, nullptr}},
                  "3456789\r\n", "3456789\r\n"},
        LineTable{"LongDistanceLocalEntryStandsForTheWholeLine", "012",
                  {{1, "SECRET", "", '1', Outcome::Refused, nullptr},
                   {2, "LETMEIN", "0123456789", '3', Outcome::Refused, nullptr},
                   {3, "BLUEBIRD", "0123456789", '2', Outcome::Refused, nullptr}},
                  "13456789\r\n", "13456789\r\n"},
        // Another area's seven digits: the entry is the board's own line's.
        LineTable{"LocalEntryIsNoOtherAreasLine", "012",
                  {{2, "LETMEIN", "5553456789", '1', Outcome::Validated, "JOHN DOE VALIDATED at 555-345-6789"}},
                  "3456789\r\n15553456789\r\n", "3456789\r\n"},
        // A form-2 validation lists the whole number alone: the line of
        // another area code whose form 1 begins with its form 2 still
        // validates.
        LineTable{"FormTwoListsTheWholeNumberAlone", "012",
                  {{1, "SECRET", "", '2', Outcome::Validated, kJane},
                   {2, "LETMEIN", "3456789012", '1', Outcome::Validated, "JOHN DOE VALIDATED at 345-678-9012"},
                   {3, "BLUEBIRD", "0123456789", '3', Outcome::Refused, nullptr}},
                  "10123456789\r\n13456789012\r\n"},
        // A form-2 entry an earlier run listed names its own line only.
        LineTable{"ListedFormTwoEntryRefusesItsLineOnly", "012",
                  {{2, "LETMEIN", "3456789012", '1', Outcome::Validated, "JOHN DOE VALIDATED at 345-678-9012"},
                   {1, "SECRET", "", '1', Outcome::Refused, nullptr}},
                  "13456789\r\n13456789012\r\n", "13456789\r\n"},
        // Ten digits, as people write a number, stand for 1 and the ten.
        LineTable{"TenDigitEntryWithoutTheAreaCode", "none",
                  {{1, "SECRET", "", '1', Outcome::Refused, nullptr}},
                  "0123456789\r\n", "0123456789\r\n"},
        LineTable{"TenDigitEntryRefusesEveryForm", "012",
                  {{1, "SECRET", "", '1', Outcome::Refused, nullptr},
                   {2, "LETMEIN", "0123456789", '2', Outcome::Refused, nullptr},
                   {3, "BLUEBIRD", "0123456789", '3', Outcome::Refused, nullptr}},
                  "0123456789\r\n", "0123456789\r\n"},
        // A list the door cannot append to where it reads: nobody validates
        // on it, and nothing is written to it, until the sysop mends it.
        LineTable{"MarkBeforeTheLastBytes", "012",
                  {{1, "SECRET", "", '1', Outcome::ListNeedsTheSysop, kJaneFailed},
                   {2, "LETMEIN", "0123456789", '1', Outcome::ListNeedsTheSysop, "JOHN DOE FAILED VALIDATION at 0123456789"},
                   {3, "BLUEBIRD", "0123456789", '1', Outcome::ListNeedsTheSysop,
                    "RITA NODE FAILED VALIDATION at 0123456789"}},
                  MarkBeforeTheEnd(), MarkBeforeTheEnd()}),
    [](const auto& test) { return std::string(test.param.name); });

// Two nodes share the door's folder; two users of one data folder reach
// the upgrade with one number. The check made again under the list's lock
// lets exactly one of them through.
class TwoNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeSampleBbs(data.Path(), {"--ansi", "0", "--nodes", "2"}));
    ASSERT_TRUE(MakeSampleBbs(node2.Path(), {"--ansi", "0", "--config-only", "--data-path", data.Path(),
                                             "--nodes", "2", "--node", "2", "--user", "2"}));
    usersBefore = data.Read("USER.SL2");
  }

  struct Node {
    TelverSession s;
    size_t seen = 0;
    bool Expect(const std::string& text) {
      bool ok = s.caller.WaitFor(text, 30000, seen);
      EXPECT_TRUE(ok) << "waiting for:\n" << text << "\ngot:\n" << s.caller.Received().substr(seen);
      if (ok) seen = s.caller.Received().find(text, seen) + text.size();
      return ok;
    }
  };

  // Up to the call note's menu with the number 012-345-6789, form 1.
  void ToCallNote(Node& n, const std::vector<std::string>& args, bool edit) {
    const std::vector<std::string> env = FastClockEnv();
    ASSERT_FALSE(env.empty()) << "libfaketime (Debian package libfaketime) is needed";
    ASSERT_TRUE(n.s.Start(data.Path(), args, kFastLine, env));
    ASSERT_TRUE(n.s.ConnectCaller()) << n.s.door.Output();
    ASSERT_TRUE(n.Expect("Press [RETURN]"));
    n.s.caller.Type("\r");
    ASSERT_TRUE(n.Expect("(Q)uit: "));
    if (edit) {
      n.s.caller.Type("e");
      ASSERT_TRUE(n.Expect("Enter Phone # (###-###-####): "));
      n.s.caller.Type("0123456789\r");
      ASSERT_TRUE(n.Expect("(Q)uit: "));
    }
    n.s.caller.Type("c");
    ASSERT_TRUE(n.Expect("Choose (1-3): "));
    n.s.caller.Type("1");
    ASSERT_TRUE(n.Expect(kCallNoteMenu));
  }

  // After both runs: one validation, one refusal, the number listed once.
  void ExpectOneValidated(Node& jane, Node& john) {
    EXPECT_EQ(jane.s.door.Wait(), 0);
    EXPECT_EQ(john.s.door.Wait(), 0);
    jane.s.caller.WaitClosed();
    john.s.caller.WaitClosed();
    const std::string log = data.Read("telver.log");
    EXPECT_EQ(Count(log, " VALIDATED at "), 1u) << log;
    EXPECT_EQ(Count(log, " FAILED VALIDATION at 0123456789"), 1u) << log;
    EXPECT_EQ(data.Read("exclude.cfg"), "10123456789\r\n");
    const std::string refusal = "Sorry, while we called you this number was used to validate another user,\r\n"
                                "so your access has not been changed.\r\n";
    const bool janeWon = log.find("JANE ROE VALIDATED") != std::string::npos;
    Node& lost = janeWon ? john : jane;
    EXPECT_NE(lost.s.caller.Received().find(refusal), std::string::npos) << lost.s.caller.Received();
    // Exactly the winner's record was raised.
    const Bytes before = AsBytes(usersBefore), after = AsBytes(data.Read("USER.SL2"));
    for (int user : {1, 2}) {
      const size_t at = RecordStart(before, user);
      const bool raised = !std::equal(before.begin() + static_cast<long>(at),
                                      before.begin() + static_cast<long>(at + 256), after.begin() + static_cast<long>(at));
      EXPECT_EQ(raised, (user == 1) == janeWon) << "user " << user;
    }
  }

  TempDir data, node2;
  std::string usersBefore;
};

// Node 1 waits at the call note while node 2 validates the number.
TEST_F(TwoNodes, OneHeldAtTheCallNoteWhileTheOtherValidates) {
  Node jane, john;
  ToCallNote(jane, {}, false);
  ToCallNote(john, {node2.Path()}, true);
  john.s.caller.Type("c");
  ASSERT_TRUE(john.Expect(kPrompt));
  john.s.caller.Type("LETMEIN\r");
  ASSERT_TRUE(john.s.caller.WaitClosed());
  ASSERT_NE(data.Read("telver.log").find("JOHN DOE VALIDATED at 012-345-6789"), std::string::npos);
  jane.s.caller.Type("c");
  ASSERT_TRUE(jane.Expect(kPrompt));
  jane.s.caller.Type("SECRET\r");
  ExpectOneValidated(jane, john);
}

// Each node runs the door in a folder of its own, whose exclude.cfg is a
// link to the one list: a line validated on one node is refused on the
// other.
TEST_F(TwoNodes, DoorFolderOfItsOwnWithTheListLinked) {
  std::filesystem::remove(node2.File("exclude.cfg"));
  std::filesystem::create_symlink(data.File("exclude.cfg"), node2.File("exclude.cfg"));
  const std::vector<std::string> env = FastClockEnv();
  ASSERT_FALSE(env.empty()) << "libfaketime (Debian package libfaketime) is needed";
  using Steps = std::vector<std::pair<std::string, std::string>>;  // a text shown, the keys typed then
  auto run = [&](const std::string& folder, const Steps& steps) {
    Node n;
    ASSERT_TRUE(n.s.Start(folder, {}, kFastLine, env));
    ASSERT_TRUE(n.s.ConnectCaller()) << n.s.door.Output();
    for (const auto& [shown, keys] : steps) {
      ASSERT_TRUE(n.Expect(shown));
      n.s.caller.Type(keys);
    }
    EXPECT_EQ(n.s.door.Wait(), 0);
  };
  // JANE on node 1, in the data folder's door folder.
  run(data.Path(), {{"Press [RETURN]", "\r"}, {"(Q)uit: ", "c"}, {"Choose (1-3): ", "1"}, {kCallNoteMenu, "c"},
                    {kPrompt, "SECRET\r"}});
  ASSERT_NE(data.Read("telver.log").find("JANE ROE VALIDATED at 012-345-6789"), std::string::npos);
  // JOHN on node 2, in node 2's folder, with JANE's line.
  run(node2.Path(), {{"Press [RETURN]", "\r"}, {"(Q)uit: ", "e"}, {"Enter Phone # (###-###-####): ", "0123456789\r"},
                     {"(Q)uit: ", "c"}, {"Choose (1-3): ", "1"}, {"has been excluded from TELVER's", ""},
                     {"Press [RETURN]", "\r"}});
  EXPECT_EQ(data.Read("exclude.cfg"), "10123456789\r\n");
  EXPECT_EQ(Count(node2.Read("telver.log"), "VALIDATED"), 0u) << node2.Read("telver.log");
  const Bytes before = AsBytes(usersBefore), after = AsBytes(data.Read("USER.SL2"));
  const size_t at = RecordStart(before, 2);
  EXPECT_TRUE(std::equal(before.begin() + static_cast<long>(at), before.begin() + static_cast<long>(at + 256),
                         after.begin() + static_cast<long>(at)))
      << "JOHN's record was raised";
}

// Both at the password prompt, both passwords sent at once; again and
// again, so that either may come first.
TEST_F(TwoNodes, BothReleasedAtOnce) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove(data.File("telver.log"));
    data.Write("exclude.cfg", "");
    data.Write("USER.SL2", usersBefore);
    Node jane, john;
    ToCallNote(jane, {}, false);
    ToCallNote(john, {node2.Path()}, true);
    jane.s.caller.Type("c");
    john.s.caller.Type("c");
    ASSERT_TRUE(jane.Expect(kPrompt));
    ASSERT_TRUE(john.Expect(kPrompt));
    if (round % 2 == 0) {
      jane.s.caller.Type("SECRET\r");
      john.s.caller.Type("LETMEIN\r");
    } else {
      john.s.caller.Type("LETMEIN\r");
      jane.s.caller.Type("SECRET\r");
    }
    ExpectOneValidated(jane, john);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
