// Whole telver runs on a sample BBS (tests/support/whole_run.h) that end
// otherwise than planned once the dial has begun: a record read or write
// that fails, a lock the system cannot give, a list that fails at its
// append, a header lock that another node never lets go. Each end leaves
// the FAILED VALIDATION line once, tells the caller on line that the
// access was not changed (or, where the record's write had begun, that it
// could not be finished; where it was written, that it was raised), takes
// the listed number back where nothing was written to the record, and ends
// with the code telver(1) gives it. And runs that find before the dial
// that they could not finish: a list or log that would not open for the
// end's append is a set-up failure, said, logged and ended with nothing
// dialled.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/bbsdata/fixtures.h"
#include "tests/support/file_attributes.h"
#include "tests/support/file_faults.h"
#include "tests/support/whole_run.h"

namespace {

using sweep::Bytes;
using sweep::Op;

const std::string kArrival = "JANE ROE entered TELVER";
const std::string kFailed = "JANE ROE FAILED VALIDATION at 0123456789";
const std::string kValidated = "JANE ROE VALIDATED at 012-345-6789";
const std::string kNotChanged = "so your access has not been changed;";
const std::string kNotFinished = "while it raised your access;";

struct Ended {
  sweep::Outcome out;
  std::vector<sweep::FileOp> ops;
};

// One run of the sample's caller; `atPassword` runs as the caller answers
// the password prompt.
Ended RunTelver(const sweep::Sample& sample, const sweep::FileFault& fault, std::function<void()> atPassword = {}) {
  sweep::SharedText sent(1 << 20), calls(8 << 20), files(1 << 20);
  sample.Restore();
  Ended run;
  run.out.exitCode = sweep::RunInChild(sample.Path(), [&] {
    sweep::Caller caller;
    caller.atPassword = atPassword;
    sweep::TelverInProcess(sample.Path(), caller, sent, calls, [&] { sweep::FileOps::Install(files, fault); });
  });
  run.out.sent = sent.Text();
  run.out.calls = calls.Text();
  run.out.console = sweep::ReadText(sample.File("console.txt"));
  run.ops = sweep::FileOps::Parse(files.Text());
  return run;
}

// The number of the first operation `op` on `file` after the first write
// to exclude.cfg, the validation's append; 0 when there is none.
int After(const std::vector<sweep::FileOp>& ops, Op op, const std::string& file) {
  bool appended = false;
  for (const sweep::FileOp& o : ops) {
    if (appended && o.op == op && o.file == file) return o.number;
    if (o.op == Op::Write && o.file == "exclude.cfg") appended = true;
  }
  return 0;
}

TEST(EndsTest, AfterTheDialEachIsLoggedOnceAndSaid) {
  sweep::Sample sample;
  ASSERT_TRUE(sample.ok());
  platform::sys::ScopedTable clock(test::FastClock());
  const Ended whole = RunTelver(sample, {});
  ASSERT_EQ(whole.out.exitCode, 0) << whole.out.console;
  const std::string original = sample.Pristine("USER.SL2");
  const Bytes raised = sweep::Applied(original, sweep::ReadAll(sample.File("CONFIG.SL2")), 1, 1, "012-345-6789");

  struct Case {
    const char* name;
    sweep::FileFault fault;
    bool held = false;  // another node holds USER.SL2's header from the password prompt on
    int exitCode;
    const char* console;  // a line the local console shows
    const char* caller;   // what the caller is told
    std::string listed;   // exclude.cfg afterwards
    bool raised = false;  // the record was written before the end
  } cases[] = {
      // clang-format off
      // Nothing was written to the record: the number is taken back.
      {"the record's read under the lock fails", {After(whole.ops, Op::Read, "USER.SL2"), EIO}, false, 2,
       "READ Error 30 on file", kNotChanged.c_str(), ""},
      {"the record's lock cannot be had at all", {After(whole.ops, Op::Lock, "USER.SL2"), ENOLCK}, false, 2,
       "SHARE buffer overflow", kNotChanged.c_str(), ""},
      {"the list's append is not flushed", {After(whole.ops, Op::Flush, "exclude.cfg"), EIO}, false, 29,
       "Runtime error 29", kNotChanged.c_str(), ""},
      // The write had begun: what the record holds is not known, and the
      // number stays listed.
      {"the record's write fails", {After(whole.ops, Op::Write, "USER.SL2"), EIO}, false, 2, "WRITE Error 29 on file",
       kNotFinished.c_str(), "10123456789\r\n"},
      // Written and flushed, then a lock error at the release: the access
      // is raised, and said so.
      {"the record's release fails after its write", {After(whole.ops, Op::Unlock, "USER.SL2"), ENOLCK}, false, 2,
       "SHARE buffer overflow", "Your access has been raised, but the BBS then ran into an error;", "10123456789\r\n",
       true},
      // Another node never lets the header go: a planned end.
      {"the record's header lock never clears", {}, true, 0, "LOCK Error 33 on file",
       "Sorry, your access could not be updated just now", ""},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.held || c.fault.at > 0);
    const Ended run = RunTelver(sample, c.fault, [&] {
      if (c.held) sweep::HoldHeaderFromNowOn(sample.File("USER.SL2"));
    });
    EXPECT_EQ(run.out.exitCode, c.exitCode) << run.out.console;
    EXPECT_NE(run.out.console.find(c.console), std::string::npos) << run.out.console;
    EXPECT_EQ(sweep::Count(run.out.sent, c.caller), 1u) << test::Spelled(run.out.sent);
    // One sentence, whoever said it.
    EXPECT_EQ(sweep::Count(run.out.sent, "Sorry") + sweep::Count(run.out.sent, "Your access"), 1u)
        << test::Spelled(run.out.sent);
    EXPECT_EQ(sweep::LogMessages(sweep::ReadText(sample.File("telver.log"))),
              (std::vector<std::string>{kArrival, c.raised ? kValidated : kFailed}));
    EXPECT_EQ(sweep::ReadText(sample.File("exclude.cfg")), c.listed);
    EXPECT_TRUE(sweep::ReadAll(sample.File("USER.SL2")) ==
                (c.raised ? raised : Bytes(original.begin(), original.end())))
        << (c.raised ? "USER.SL2 not raised" : "USER.SL2 changed");
    EXPECT_TRUE(bbstest::HeaderRangeFree(sample.File("USER.SL2")));
  }
}

// With line 5 TRUE a validation ends by appending to exclude.cfg: a list
// that cannot take the line is found before the caller is told to hang
// up, said in one sentence, logged with its error, and the run ends as a
// set-up failure with nothing dialled. With line 5 FALSE the list is only
// read, and the same list validates.
TEST(EndsTest, AListTheDoorCannotAppendToEndsTheRunBeforeTheDial) {
  sweep::Sample sample;
  ASSERT_TRUE(sample.ok());
  platform::sys::ScopedTable clock(test::FastClock());
  const std::string cfg = sweep::ReadText(sample.File("telver.cfg"));
  for (bool append : {true, false}) {
    SCOPED_TRACE(append ? "line 5 TRUE" : "line 5 FALSE");
    sample.Restore();
    std::string lines = cfg;
    if (!append) lines.replace(lines.find("TRUE"), 4, "FALSE");
    sweep::WriteAll(sample.File("telver.cfg"), lines);
    // Immutable, as chattr +i makes it: root is refused too.
    test::ScopedAttribute list(sample.File("exclude.cfg"), FS_IMMUTABLE_FL);
    if (!list.Set()) GTEST_SKIP() << "an immutable file needs root and a file system that keeps the attribute";
    sweep::SharedText sent(1 << 20), calls(8 << 20);
    const int code = sweep::RunInChild(sample.Path(), [&] {
      sweep::Caller caller;
      sweep::TelverInProcess(sample.Path(), caller, sent, calls);
    });
    const std::string got = sent.Text();
    const std::vector<std::string> log = sweep::LogMessages(sweep::ReadText(sample.File("telver.log")));
    if (!append) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(log, (std::vector<std::string>{kArrival, kValidated}));
      continue;
    }
    EXPECT_EQ(code, 5);
    EXPECT_NE(sweep::ReadText(sample.File("console.txt")).find("Runtime error 5"), std::string::npos);
    EXPECT_TRUE(sweep::ReadText(sample.File("stderr.txt"))
                    .ends_with(": cannot open exclude.cfg for appending: access denied (error 5)\n"))
        << sweep::ReadText(sample.File("stderr.txt"));
    EXPECT_EQ(log, (std::vector<std::string>{
                       kArrival, "ERROR - exclude.cfg cannot be opened for appending: access denied (error 5)"}));
    // Told at the end of the dial form, before the call note.
    EXPECT_NE(got.find("Choose (1-3): \r\n\r\nSorry, the door cannot finish a validation just now, so it will not "
                       "call you back;\r\nthe Sysop must look at the door.\r\n"),
              std::string::npos)
        << test::Spelled(got);
    EXPECT_EQ(got.find("Hang up"), std::string::npos) << "the call note was shown";
    EXPECT_EQ(got.find("ATDT"), std::string::npos) << "dialled";
    EXPECT_EQ(got.find("+++"), std::string::npos) << "the modem was told to hang up";
    EXPECT_EQ(sweep::ReadText(sample.File("USER.SL2")), sample.Pristine("USER.SL2"));
  }
}

// The same found through the seam, without root: the look at each file as
// the end would open it fails. A log that takes no line gets none; the
// caller is told all the same.
TEST(EndsTest, EitherFileRefusedAtItsLookEndsTheRunBeforeTheDial) {
  sweep::Sample sample;
  ASSERT_TRUE(sample.ok());
  platform::sys::ScopedTable clock(test::FastClock());
  const Ended whole = RunTelver(sample, {});
  ASSERT_EQ(whole.out.exitCode, 0);
  // The nth open of `file` in the undisturbed run.
  auto open = [&](const std::string& file, int nth) {
    for (const sweep::FileOp& o : whole.ops)
      if (o.op == Op::Open && o.file == file && --nth == 0) return o.number;
    return 0;
  };
  const struct {
    const char* file;
    sweep::FileFault fault;
    std::vector<std::string> log;
  } cases[] = {
      // The check's open, then the look before the call note.
      {"exclude.cfg",
       {open("exclude.cfg", 2), EPERM},
       {kArrival, "ERROR - exclude.cfg cannot be opened for appending: access denied (error 5)"}},
      // The arrival's line, then the look.
      {"telver.log", {open("telver.log", 2), EACCES, true}, {kArrival}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_GT(c.fault.at, 0);
    const Ended run = RunTelver(sample, c.fault);
    EXPECT_EQ(run.out.exitCode, 5) << run.out.console;
    EXPECT_TRUE(sweep::ReadText(sample.File("stderr.txt"))
                    .ends_with(std::string(": cannot open ") + c.file + " for appending: access denied (error 5)\n"))
        << sweep::ReadText(sample.File("stderr.txt"));
    EXPECT_EQ(sweep::LogMessages(sweep::ReadText(sample.File("telver.log"))), c.log);
    EXPECT_NE(run.out.sent.find("the Sysop must look at the door."), std::string::npos) << test::Spelled(run.out.sent);
    EXPECT_EQ(run.out.sent.find("ATDT"), std::string::npos) << "dialled";
  }
}

// A caller who stops typing at a prompt is ended as a lost carrier ends
// the run, after telver.cfg's minutes without a key (line 7; 5 when it is
// missing, 0 for no limit): one line first, and once the dial has begun
// the hang-up and the FAILED line. The clock is the fake one: the minutes
// cost no real time.
TEST(EndsTest, SilentCallerIsEndedAfterTheMinutesWithoutAKey) {
  sweep::Sample sample;
  ASSERT_TRUE(sample.ok());
  const std::string cfg = sweep::ReadText(sample.File("telver.cfg"));
  const struct {
    const char* name;
    sweep::Prompt silentAt;
    const char* line7;  // nullptr: the sample's six lines
    int exitCode;
    const char* told;  // nullptr: nothing, the run goes on
    bool dialled;
  } cases[] = {
      {"at the introduction", sweep::Prompt::Keys, nullptr, 0, "No key for 5 minutes, so this call ends here.", false},
      {"at the confirmation, line 7 at 1", sweep::Prompt::Confirm, "1", 0,
       "No key for 1 minute, so this call ends here.", false},
      {"at the password", sweep::Prompt::Password, nullptr, 0,
       "No key for 5 minutes, so this call ends here and your access has not been changed.", true},
      {"with line 7 at 0", sweep::Prompt::Keys, "0", 99, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sample.Restore();
    sweep::WriteAll(sample.File("telver.cfg"), c.line7 == nullptr ? cfg : cfg + c.line7 + "\r\n");
    sweep::SharedText sent(1 << 20), calls(8 << 20);
    const int code = sweep::RunInChild(sample.Path(), [&] {
      sweep::Caller caller;
      caller.silentAt = c.silentAt;
      sweep::TelverInProcess(sample.Path(), caller, sent, calls);
    });
    const std::string got = sent.Text();
    EXPECT_EQ(code, c.exitCode);
    std::vector<std::string> log = {kArrival};
    if (c.dialled) log.push_back(kFailed);
    if (c.told == nullptr) {
      // No limit: the caller's patience gives out first, after hours.
      EXPECT_TRUE(calls.Text().ends_with("!stuck"));
      EXPECT_EQ(got.find("No key"), std::string::npos);
      continue;
    }
    EXPECT_EQ(sweep::LogMessages(sweep::ReadText(sample.File("telver.log"))), log);
    EXPECT_EQ(sweep::Count(got, c.told), 1u) << test::Spelled(got);
    // The line is the last the caller reads before the modem's hang-up.
    EXPECT_TRUE(got.ends_with(std::string(c.told) + "\r\n" + (c.dialled ? "+++ATH0\r\n" : "")))
        << test::Spelled(got.substr(got.size() > 200 ? got.size() - 200 : 0));
    EXPECT_EQ(sweep::ReadText(sample.File("USER.SL2")), sample.Pristine("USER.SL2"));
  }
}

}  // namespace
