// A validation against what can stop it half way: the door's process
// killed before each write and each flush of its files in turn, the power
// cut at each of its file operations on a disk that keeps only what was
// flushed, and a full disk when the number is listed. After each, on what
// is left: a raised record has its number listed (the list refuses the line
// before the access is granted), and a caller told of the upgrade has the
// record, the list entry and the log line on the disk, all three. A cut
// after the caller was told loses nothing. One line then validates one
// user, however the first attempt ended. A run that an error ends after
// the dial (the record's read under its lock fails) takes the listed
// number back and logs the failure before it tells the caller so, and
// holds to that order wherever it is cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "bbsdata/bbsconfig.h"
#include "tests/support/file_faults.h"
#include "tests/support/whole_run.h"

namespace {

using sweep::Bytes;
using sweep::Cut;
using sweep::Op;

// JANE ROE (user 1) dials form 3 of her number in the board's own area:
// its whole number goes on the list.
const std::vector<std::string> kListed = {"10123456789"};
const std::string kValidated = "JANE ROE VALIDATED at 012-345-6789";
const std::string kFailed = "JANE ROE FAILED VALIDATION at 0123456789";
// validate.txt of the sample: the first the caller reads of the upgrade.
const std::string kTold = "Done";
// What the caller reads when an error ends the run before the record.
const std::string kToldNotChanged = "so your access has not been changed;";

struct Who {
  int user = 1;
  const char* password = "SECRET";
  bool edit = false;  // types JANE's number at Edit #
};

// The caller's record, as the sample's CONFIG.SL2 names the caller on line.
void CallerOnLine(const sweep::Sample& sample, int user) {
  Bytes config = sweep::ReadAll(sample.File("CONFIG.SL2"));
  util::Store32(config, bbsdata::cfg::userNumber, static_cast<uint32_t>(user));
  sweep::WriteAll(sample.File("CONFIG.SL2"), std::string(config.begin(), config.end()));
}

// One run on the files as they are; `another` holds USER.SL2's header lock
// from the password prompt on, so that the record cannot be written.
sweep::Outcome RunTelver(const sweep::Sample& sample, const sweep::FileFault& fault, const Who& who = {},
                         bool another = false) {
  sweep::SharedText sent(1 << 20), calls(8 << 20), files(1 << 20);
  CallerOnLine(sample, who.user);
  sweep::Outcome out;
  out.exitCode = sweep::RunInChild(sample.Path(), [&] {
    sweep::Caller caller;
    caller.password = who.password;
    caller.edit = who.edit;
    if (another) caller.atPassword = [&] { sweep::HoldHeaderFromNowOn(sample.File("USER.SL2")); };
    sweep::TelverInProcess(sample.Path(), caller, sent, calls, [&] { sweep::FileOps::Install(files, fault); });
  });
  out.sent = sent.Text();
  out.files = files.Text();
  out.console = sweep::ReadText(sample.File("console.txt"));
  return out;
}

bool Holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The two rules, on the files as the run left them.
void ExpectSafe(const sweep::Sample& sample, const sweep::Outcome& out, const Bytes& raised) {
  const std::string original = sample.Pristine("USER.SL2");
  const Bytes users = sweep::ReadAll(sample.File("USER.SL2"));
  const bool isRaised = users == raised;
  EXPECT_TRUE(isRaised || users == Bytes(original.begin(), original.end())) << "USER.SL2 half written";
  const std::vector<std::string> list = sweep::WholeLines(sweep::ReadText(sample.File("exclude.cfg")));
  const bool listed = Holds(list, kListed[0]);
  for (const std::string& line : list) EXPECT_FALSE(line.starts_with("<cut>")) << "exclude.cfg: " << line;
  const std::vector<std::string> log = sweep::LogMessages(sweep::ReadText(sample.File("telver.log")));
  for (const std::string& line : log) EXPECT_FALSE(line.starts_with("<cut>")) << "telver.log: " << line;
  if (isRaised) {
    EXPECT_TRUE(listed) << "raised but not listed";
  }
  if (out.sent.find(kTold) != std::string::npos) {
    EXPECT_TRUE(isRaised) << "told, but the record is not raised";
    EXPECT_TRUE(listed) << "told, but the number is not listed";
    EXPECT_TRUE(Holds(log, kValidated)) << "told, but the validation is not logged";
  }
  if (out.sent.find(kToldNotChanged) != std::string::npos) {
    EXPECT_FALSE(isRaised) << "told nothing changed, but the record is raised";
    EXPECT_FALSE(listed) << "told nothing changed, but the number is still listed";
    EXPECT_TRUE(Holds(log, kFailed)) << "told nothing changed, but the failure is not logged";
  }
}

struct Reference {
  std::vector<sweep::FileOp> ops;
  Bytes raised;  // USER.SL2 with JANE's record raised
};

// The record's read under its lock in a validation's run: the first read
// of USER.SL2 after the list's append.
int RecordReadUnderTheLock(const std::vector<sweep::FileOp>& ops) {
  bool appended = false;
  for (const sweep::FileOp& op : ops) {
    if (appended && op.op == Op::Read && op.file == "USER.SL2") return op.number;
    if (op.op == Op::Write && op.file == "exclude.cfg") appended = true;
  }
  return 0;
}

// The run as `base` leaves it: nothing, or the error at the record's read.
Reference Undisturbed(const sweep::Sample& sample, bool another, const sweep::FileFault& base = {}) {
  Reference ref;
  sample.Restore();
  sweep::Outcome whole = RunTelver(sample, base, {}, another);
  ref.ops = sweep::FileOps::Parse(whole.files);
  ref.raised =
      sweep::Applied(sample.Pristine("USER.SL2"), sweep::ReadAll(sample.File("CONFIG.SL2")), 1, 1, "012-345-6789");
  if (base.alsoFailAt != 0) {
    EXPECT_EQ(whole.exitCode, 2) << whole.console;
    EXPECT_NE(whole.sent.find(kToldNotChanged), std::string::npos);
    EXPECT_EQ(sweep::ReadText(sample.File("exclude.cfg")), "");
    EXPECT_TRUE(Holds(sweep::LogMessages(sweep::ReadText(sample.File("telver.log"))), kFailed));
    return ref;
  }
  EXPECT_EQ(whole.exitCode, 0) << whole.console;
  if (another) {
    EXPECT_EQ(whole.sent.find(kTold), std::string::npos);
    EXPECT_NE(whole.sent.find("Sorry, your access could not be updated just now"), std::string::npos);
    // Listed, and taken back when the record could not be written.
    EXPECT_EQ(sweep::ReadText(sample.File("exclude.cfg")), "");
  } else {
    EXPECT_TRUE(sweep::ReadAll(sample.File("USER.SL2")) == ref.raised);
    EXPECT_EQ(sweep::WholeLines(sweep::ReadText(sample.File("exclude.cfg"))), kListed);
  }
  return ref;
}

// The sweep: the run stopped at each operation `at` picks, `cut` in turn;
// with `error`, in the run that the record's read ends.
void SweepCuts(Cut cut, bool another, bool (*at)(const sweep::FileOp&), bool error = false) {
  sweep::Sample sample;
  ASSERT_TRUE(sample.ok());
  platform::sys::ScopedTable clock(test::FastClock());
  sweep::FileFault base;
  if (error) {
    base.alsoFailAt = RecordReadUnderTheLock(Undisturbed(sample, another).ops);
    base.alsoErr = EIO;
    ASSERT_GT(base.alsoFailAt, 0);
  }
  const Reference ref = Undisturbed(sample, another, base);
  ASSERT_FALSE(::testing::Test::HasFailure());
  int runs = 0, told = 0;
  std::vector<sweep::FileOp> cuts;
  for (const sweep::FileOp& op : ref.ops)
    if (at(op)) cuts.push_back(op);
  // The power also goes once the run has done all it does.
  if (cut == Cut::PowerCut) cuts.push_back({sweep::kAtTheEnd, 0, Op::Close, "(the end)"});
  for (const sweep::FileOp& op : cuts) {
    SCOPED_TRACE(std::string(cut == Cut::Crash ? "killed" : "power cut") + " before operation " +
                 std::to_string(op.number) + " (" + static_cast<char>(op.op) + " " + op.file + ")");
    sample.Restore();
    sweep::FileFault fault = base;
    fault.at = op.number;
    fault.cut = cut;
    sweep::Outcome out = RunTelver(sample, fault, {}, another);
    ++runs;
    EXPECT_EQ(out.exitCode, cut == Cut::Crash ? -1 : sweep::kPowerCutExit) << out.console;
    if (out.sent.find(error ? kToldNotChanged : kTold) != std::string::npos) ++told;
    ExpectSafe(sample, out, ref.raised);
    if (op.number == sweep::kAtTheEnd && !another) {
      EXPECT_NE(out.sent.find(error ? kToldNotChanged : kTold), std::string::npos) << "the run did not end told";
    }
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%d runs, the caller told in %d\n", runs, told);
}

bool WriteOrFlush(const sweep::FileOp& op) { return op.op == Op::Write || op.op == Op::Flush || op.op == Op::Truncate; }
bool Any(const sweep::FileOp&) { return true; }

TEST(DurabilityTest, CrashBeforeEveryWriteAndFlushOfAValidation) { SweepCuts(Cut::Crash, false, WriteOrFlush); }

// The record cannot be written: the number listed first is taken back.
TEST(DurabilityTest, CrashBeforeEveryWriteAndFlushOfAValidationTakenBack) { SweepCuts(Cut::Crash, true, WriteOrFlush); }

TEST(DurabilityTest, PowerCutAtEveryFileOperationOfAValidation) { SweepCuts(Cut::PowerCut, false, Any); }

// The record's read fails under its lock: the exit chain takes the number
// back, logs the failure and tells the caller, in that order.
TEST(DurabilityTest, CrashBeforeEveryWriteAndFlushOfARunAnErrorEnds) {
  SweepCuts(Cut::Crash, false, WriteOrFlush, true);
}

TEST(DurabilityTest, PowerCutAtEveryFileOperationOfARunAnErrorEnds) { SweepCuts(Cut::PowerCut, false, Any, true); }

TEST(DurabilityTest, PowerCutAtEveryFileOperationOfAValidationTakenBack) { SweepCuts(Cut::PowerCut, true, Any); }

// telreset renews an expired access: the power going at any of its file
// operations leaves the record as it was or renewed, and once it has ended
// the renewal is on the disk.
TEST(DurabilityTest, PowerCutAtEveryFileOperationOfARenewal) {
  sweep::Sample sample({"--expiry", "93-04-30"});
  ASSERT_TRUE(sample.ok());
  platform::sys::ScopedTable clock(test::FastClock());
  const std::string pristine = sample.Pristine("USER.SL2");
  const Bytes original(pristine.begin(), pristine.end());
  const Bytes renewed = sweep::Applied(pristine, sweep::ReadAll(sample.File("CONFIG.SL2")), 1, 2, nullptr);
  auto run = [&](const sweep::FileFault& fault, sweep::SharedText& files) {
    sample.Restore();
    return sweep::RunInChild(sample.Path(),
                             [&] { sweep::TelresetInProcess("B", [&] { sweep::FileOps::Install(files, fault); }); });
  };
  sweep::SharedText reference(1 << 20);
  ASSERT_EQ(run({}, reference), 0);
  ASSERT_TRUE(sweep::ReadAll(sample.File("USER.SL2")) == renewed);
  std::vector<int> cuts;
  for (const sweep::FileOp& op : sweep::FileOps::Parse(reference.Text())) cuts.push_back(op.number);
  cuts.push_back(sweep::kAtTheEnd);
  for (int at : cuts) {
    SCOPED_TRACE("power cut before operation " + std::to_string(at));
    sweep::SharedText files(1 << 20);
    sweep::FileFault fault;
    fault.at = at;
    fault.cut = Cut::PowerCut;
    EXPECT_EQ(run(fault, files), sweep::kPowerCutExit);
    const Bytes users = sweep::ReadAll(sample.File("USER.SL2"));
    if (at == sweep::kAtTheEnd) {
      EXPECT_TRUE(users == renewed) << "the renewal was lost";
    } else {
      EXPECT_TRUE(users == original || users == renewed) << "USER.SL2 half written";
    }
    if (::testing::Test::HasFailure()) break;
  }
}

// The disk is full when the number is to be listed: nothing is granted, and
// the line then validates the next user who calls back on it, once.
TEST(DurabilityTest, FullDiskAtTheListEntryOneLineStillValidatesOneUser) {
  sweep::Sample sample;
  ASSERT_TRUE(sample.ok());
  platform::sys::ScopedTable clock(test::FastClock());
  const Reference ref = Undisturbed(sample, false);
  int entry = 0;
  for (const sweep::FileOp& op : ref.ops)
    if (entry == 0 && op.op == Op::Write && op.file == "exclude.cfg") entry = op.number;
  ASSERT_GT(entry, 0);
  for (int shortBytes : {-1, sweep::FileFault::kHalf}) {
    SCOPED_TRACE(shortBytes == -1 ? "ENOSPC" : "a short write");
    sample.Restore();
    sweep::Outcome jane = RunTelver(sample, {entry, ENOSPC, true, shortBytes});
    EXPECT_EQ(jane.exitCode, 101) << jane.console;
    EXPECT_EQ(jane.sent.find(kTold), std::string::npos);
    ExpectSafe(sample, jane, ref.raised);
    const std::string pristine = sample.Pristine("USER.SL2");
    const Bytes original(pristine.begin(), pristine.end());
    EXPECT_TRUE(sweep::ReadAll(sample.File("USER.SL2")) == original)
        << "JANE's access raised on a number that is not listed";
    EXPECT_EQ(sweep::ReadText(sample.File("exclude.cfg")), "");

    // JOHN DOE calls back on JANE's line, with room on the disk again.
    sweep::Outcome john = RunTelver(sample, {}, {2, "LETMEIN", true});
    EXPECT_EQ(john.exitCode, 0) << john.console;
    EXPECT_NE(john.sent.find(kTold), std::string::npos);
    EXPECT_EQ(sweep::WholeLines(sweep::ReadText(sample.File("exclude.cfg"))), kListed);
    // Only one of the two records is raised: JOHN's.
    const Bytes users = sweep::ReadAll(sample.File("USER.SL2"));
    EXPECT_TRUE(std::equal(users.begin(), users.begin() + 12 + 256, original.begin())) << "JANE's record changed";
    EXPECT_FALSE(std::equal(users.begin() + 12 + 256, users.begin() + 12 + 512, original.begin() + 12 + 256))
        << "JOHN's record not raised";
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
