// The callback fixture of the whole runs on the simulated telnet line:
// telver as a real process on a sample BBS, a telnet client as the caller,
// and what the runs' checks share (the user file as an upgrade leaves it,
// the fast clock, the caller's way through the menus).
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
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/userfile.h"
#include "host/today.h"
#include "tests/support/telver_session.h"
#include "util/bytes.h"
#include "util/dates.h"

namespace e2etest {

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

inline Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

inline size_t Count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

inline std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The first offsets where two images differ, for a readable failure.
inline std::string Differences(const Bytes& got, const Bytes& want) {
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
inline size_t RecordStart(const Bytes& users, int n) {
  return util::Load32(users, 4) + static_cast<size_t>(n - 1) * util::Load16(users, 2);
}

inline size_t PresetAt(int k) { return bbsdata::cfg::presetBase + bbsdata::kPresetSize * static_cast<size_t>(k); }

// The user file as an upgrade with preset k leaves it: the phone, the
// preset's access block with `expiry` over its last three bytes, the time
// left from its call time limit; every other byte as it was.
inline Bytes Upgraded(Bytes users, const Bytes& config, int user, int k, const std::string& phone,
                      util::PackedDate expiry) {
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

// The door's tick waits: the host's real ones, a delay method that does not
// wait, or the real ones on clocks that run twenty times faster.
enum class Clock { Real, NoWaits, Fast };

// The environment that runs a door's clocks twenty times faster; empty when
// libfaketime is missing, which the caller asserts.
inline std::vector<std::string> FastClockEnv() {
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

class CallbackRun : public ::testing::Test {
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
    ASSERT_TRUE(run.caller.WaitFor(text, timeoutMs, seen_)) << "waiting for:\n"
                                                            << text << "\ngot:\n"
                                                            << run.caller.Received().substr(seen_);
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

  // Continue at the call note of a run whose caller's modem answers at
  // once: the escape, the hang-up and the callback, up to the password.
  void ToPasswordPrompt() {
    run.caller.Type("c");
    Expect(kCallback);
    Expect(kPrompt);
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
    EXPECT_EQ(LogMessages(dir),
              (std::vector<std::string>{"JANE ROE entered TELVER", "JANE ROE VALIDATED at 012-345-6789"}));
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

}  // namespace e2etest
