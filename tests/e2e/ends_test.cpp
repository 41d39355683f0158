// Whole telver runs on a sample BBS (tests/support/whole_run.h) that end
// otherwise than planned once the dial has begun: a record read or write
// that fails, a lock the system cannot give, a list that fails at its
// append, a header lock that another node never lets go. Each end leaves
// the FAILED VALIDATION line once, tells the caller on line that the
// access was not changed (or, where the record's write had begun, that it
// could not be finished; where it was written, that it was raised), takes
// the listed number back where nothing was written to the record, and ends
// with the code telver(1) gives it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/bbsdata/fixtures.h"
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

TEST(EndsAfterTheDial, EachIsLoggedOnceAndSaid) {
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
    bool held = false;        // another node holds USER.SL2's header from the password prompt on
    int exitCode;
    const char* console;      // a line the local console shows
    const char* caller;       // what the caller is told
    std::string listed;       // exclude.cfg afterwards
    bool raised = false;      // the record was written before the end
  } cases[] = {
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
    EXPECT_TRUE(sweep::ReadAll(sample.File("USER.SL2")) == (c.raised ? raised : Bytes(original.begin(), original.end())))
        << (c.raised ? "USER.SL2 not raised" : "USER.SL2 changed");
    EXPECT_TRUE(bbstest::HeaderRangeFree(sample.File("USER.SL2")));
  }
}

}  // namespace
