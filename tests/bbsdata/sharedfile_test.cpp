// Shared record files against real files and real second processes: the
// nested header lock, waiting for another node's lock, the retries and
// reports of block reads and writes, and record positions.
#include "bbsdata/sharedfile.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "fixtures.h"
#include "host/tickdelay.h"
#include "platform/console.h"
#include "platform/exit.h"

using namespace bbsdata;
using namespace bbstest;

namespace {

// Each test gets its own USER.SL2 in a fresh folder: a 20-byte header and two 40-byte records, 100
// bytes in all. SetUp only fills in the path and leaves the opening to the test, which can then
// change Multinode or the path, or let another process take the lock, before the header is read.
class SharedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::console::Startup();
    SharedFileStartup();
    // With this on, LockHeader really asks the system for the range; the single-node test turns it
    // off again.
    Multinode = true;
    // Must be at least 3.30, or the first header lock of a multinode run ends the program.
    DosVersion = {7, 10};
    // No real waiting between attempts: the tests count attempts instead.
    host::DelayMethod = 255;
    RetryWaitTicks = 1;
    path = dir / "USER.SL2";
    // The two seeds make the records differ at every offset (byte 0 is 31 in the first and 62 in
    // the second), so a read from the wrong position cannot pass.
    records = {PatternRecord(40, 1), PatternRecord(40, 2)};
    WriteBytes(path, SharedImage(40, 20, records));
    file.path = path;
  }
  // Also runs when the test has closed the file itself or never opened it, so closing has to be
  // harmless then.
  void TearDown() override { CloseSharedFile(file); }

  BlockFile Plain() const { return BlockFile{file.file, file.path}; }

  // Its destructor deletes the folder, after TearDown has closed the file.
  TempDir dir;
  std::string path;
  std::vector<Bytes> records;
  SharedFile file;
};

TEST_F(SharedFileTest, OpenReadsHeaderAndRecordsLieAtTheirPositions) {
  ASSERT_TRUE(OpenSharedFile(file));
  EXPECT_TRUE(file.isOpen);
  EXPECT_EQ(file.recordSize, 40);
  EXPECT_EQ(file.dataOffset, 20);
  // Opening takes the header lock to read the header; 0 shows that it has let go again.
  EXPECT_EQ(file.lockCount, 0);

  struct Case {
    int32_t record;
    int32_t position;
  };
  // A position is dataOffset + (record - 1) * recordSize: record 2 is at 20 + 40 = 60. Record 100
  // gives 3980 though the file has 100 bytes, so the end of the file plays no part here. INT32_MAX
  // would come to 85899345860, which does not fit in 32 bits and gives -1, as do numbers below 1.
  for (Case c : {Case{1, 20}, Case{2, 60}, Case{100, 20 + 99 * 40}, Case{0, -1}, Case{-5, -1}, Case{INT32_MAX, -1}}) {
    EXPECT_EQ(RecordPosition(file, c.record), c.position) << "record " << c.record;
  }
  Bytes got(40);
  ReadRecord(file, 2, got.data());
  EXPECT_EQ(got, records[1]);
}

TEST_F(SharedFileTest, OpenOfMissingFileFailsSilently) {
  ScopedRecorder rec;
  file.path = dir / "NOPE.SL2";
  EXPECT_FALSE(OpenSharedFile(file));
  EXPECT_FALSE(file.isOpen);
  // Only the console is checked; text on standard error would be kept in rec.explained and would
  // not fail this test.
  EXPECT_EQ(rec.console, "");
}

TEST_F(SharedFileTest, NestedLocksRequestOneLockAndOneUnlock) {
  ASSERT_TRUE(OpenSharedFile(file));
  // Installed after the opening, so that the opening's own lock and unlock are not counted.
  ScopedRecorder rec;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(LockHeader(file));
  EXPECT_EQ(file.lockCount, 3);
  // The check opens the file anew in a child process, so the lock held here belongs to another
  // owner and gets in its way.
  EXPECT_FALSE(HeaderRangeFree(path));
  for (int i = 0; i < 3; ++i) UnlockHeader(file);
  EXPECT_EQ(file.lockCount, 0);
  EXPECT_TRUE(HeaderRangeFree(path));
  UnlockHeader(file);  // one too many: nothing happens
  EXPECT_EQ(file.lockCount, 0);
  EXPECT_EQ(rec.locks, 1);
  EXPECT_EQ(rec.unlocks, 1);
}

TEST_F(SharedFileTest, CloseWithNestedLockReleasesOnce) {
  ASSERT_TRUE(OpenSharedFile(file));
  ScopedRecorder rec;
  for (int i = 0; i < 3; ++i) LockHeader(file);
  // The count is still 3 here, yet closing sends one unlock request, not three.
  CloseSharedFile(file);
  EXPECT_FALSE(file.isOpen);
  EXPECT_EQ(rec.unlocks, 1);
  EXPECT_TRUE(HeaderRangeFree(path));
  CloseSharedFile(file);  // closed already: harmless
  EXPECT_EQ(rec.unlocks, 1);
}

TEST_F(SharedFileTest, SingleNodeNeverAsksTheSystemForLocks) {
  Multinode = false;
  // Installed before the opening this time, so the header read is covered too: the nesting count
  // still moves, but no request reaches the system.
  ScopedRecorder rec;
  ASSERT_TRUE(OpenSharedFile(file));
  EXPECT_TRUE(LockHeader(file));
  EXPECT_TRUE(LockHeader(file));
  EXPECT_EQ(file.lockCount, 2);
  UnlockHeader(file);
  UnlockHeader(file);
  EXPECT_EQ(rec.locks + rec.unlocks, 0);
}

TEST_F(SharedFileTest, LockHeldBrieflyByAnotherNodeIsWaitedFor) {
  ASSERT_TRUE(OpenSharedFile(file));
  // Has to come after the opening; a range already held then would leave the record size at 0 and
  // put a report on the console.
  RangeHolder other(path);
  ASSERT_TRUE(other.held());
  ScopedRecorder rec;
  // The recorder calls this between a failed attempt and its return, and Release waits until the
  // child has unlocked. Three attempts therefore fail and the fourth succeeds, whatever the
  // timing.
  rec.onFailedLock = [&](int failures) {
    if (failures == 3) other.Release();
  };
  EXPECT_TRUE(LockHeader(file));
  EXPECT_EQ(rec.locks, 4);
  EXPECT_EQ(rec.console, "");
  UnlockHeader(file);
}

TEST_F(SharedFileTest, LockHeldForGoodIsGivenUpAfter46Attempts) {
  ASSERT_TRUE(OpenSharedFile(file));
  RangeHolder other(path);
  ASSERT_TRUE(other.held());
  ScopedRecorder rec;
  EXPECT_FALSE(LockHeader(file));
  // The first attempt and 45 repeats. The failed lock leaves the count at 0, so there is nothing
  // to unlock afterwards.
  EXPECT_EQ(rec.locks, 46);
  EXPECT_EQ(file.lockCount, 0);
  EXPECT_NE(rec.console.find("LOCK Error 33 on file " + path), std::string::npos) << rec.console;
}

int UnlockAttempts = 0;
// Takes locks as the system does but answers every unlock "held elsewhere".
int RefuseUnlock(int fd, int cmd, struct flock* fl) {
  if (fl->l_type != F_UNLCK) return platform::sys::Defaults().fcntl_lock(fd, cmd, fl);
  ++UnlockAttempts;
  errno = EAGAIN;
  return -1;
}

TEST_F(SharedFileTest, UnlockThatDoesNotClearIsReportedAndTheRunGoesOn) {
  ASSERT_TRUE(OpenSharedFile(file));
  ScopedRecorder rec;
  {
    // Copied from the current table, not the defaults, so the recorder still catches the console
    // output. The block ends before TearDown, which closes the file with the ordinary lock
    // function back in place.
    platform::sys::Table t = platform::sys::Current();
    t.fcntl_lock = RefuseUnlock;
    platform::sys::ScopedTable table(t);
    UnlockAttempts = 0;
    ASSERT_TRUE(LockHeader(file));
    UnlockHeader(file);
  }
  EXPECT_EQ(UnlockAttempts, 46);
  // The count falls to 0 although the system still holds the range; closing the descriptor is what
  // frees it.
  EXPECT_EQ(file.lockCount, 0);
  EXPECT_EQ(rec.console.find("UNLOCK Error 33 on file " + path + "\n"), 0u) << rec.console;
}

TEST_F(SharedFileTest, HeaderLockedElsewhereAtOpenLeavesRecordsEmpty) {
  RangeHolder other(path);
  ASSERT_TRUE(other.held());
  ScopedRecorder rec;
  // Opening succeeds even without the header lock; only the console report and the zero fields
  // tell the caller.
  ASSERT_TRUE(OpenSharedFile(file));
  EXPECT_NE(rec.console.find("LOCK Error 33 on file " + path), std::string::npos);
  EXPECT_EQ(file.recordSize, 0);
  EXPECT_EQ(file.dataOffset, 0);
  // Record size 0: a read and a write transfer nothing.
  Bytes buf(40, 0xAA);
  ReadRecord(file, 1, buf.data());
  EXPECT_EQ(buf, Bytes(40, 0xAA));
  WriteRecord(file, 1, buf.data());
  EXPECT_EQ(ReadBytes(path), SharedImage(40, 20, records));
}

TEST_F(SharedFileTest, RecordAppendedByAnotherNodeIsReadAfterTheRefresh) {
  // Record 3 would begin at 20 + 2 * 40 = 100, exactly the old end of the file, so the first read
  // gets no bytes.
  ASSERT_TRUE(OpenSharedFile(file));
  Bytes third = PatternRecord(40, 3);
  ScopedRecorder rec;
  // The other node appends just after this node's first read came up short.
  rec.afterRead = [&](int, ssize_t) {
    // The recorder drops the hook before calling it, so the append happens once, however many
    // reads follow.
    RunChild([&] {
      int fd = open(path.c_str(), O_WRONLY | O_APPEND);
      return write(fd, third.data(), third.size()) == 40 ? 0 : 1;
    });
  };
  Bytes got(40);
  ReadRecord(file, 3, got.data());
  EXPECT_EQ(got, third);
  // The refresh only looks: nothing is written back through this handle.
  EXPECT_EQ(rec.writes, 0);
  // Also proves that the child's append took place, as its result is not looked at above.
  EXPECT_EQ(ReadBytes(path).size(), 20u + 3 * 40);
}

TEST_F(SharedFileTest, PassingConflictIsRetried) {
  ASSERT_TRUE(OpenSharedFile(file));
  Bytes got(40);
  {
    // EACCES counts as error 5, a conflict worth waiting for. The fault hits the first call only,
    // so the second attempt goes through.
    platform::sys::ScopedFault fault({platform::sys::Call::Read, 1, EACCES});
    ReadRecord(file, 1, got.data());
    EXPECT_TRUE(fault.Fired());
    // One refused read and one good one; the header read made at opening is not in this number.
    EXPECT_EQ(platform::sys::Calls(platform::sys::Call::Read), 2);
  }
  EXPECT_EQ(got, records[0]);
  Bytes changed = PatternRecord(40, 9);
  {
    platform::sys::ScopedFault fault({platform::sys::Call::Write, 1, EACCES});
    WriteRecord(file, 2, changed.data());
    EXPECT_TRUE(fault.Fired());
  }
  // Record 1 is compared as well, so a repeat at the wrong position would show.
  EXPECT_EQ(ReadBytes(path), SharedImage(40, 20, {records[0], changed}));
}

using SharedFileDeathTest = SharedFileTest;

// Writes the number of read calls at the end, so a death test can count the
// attempts of the run that ended.
void ReportReads() {
  // The count lives in the child process of the death test and is lost with it, so it goes out on
  // standard error, where the expected pattern can match it.
  std::string line = "reads=" + std::to_string(platform::sys::Calls(platform::sys::Call::Read)) + "\n";
  (void)!write(2, line.data(), line.size());
}

// The fault stays on for every read: the first attempt and 120 repeats, against 46 attempts for a
// lock. The exit hook is set inside the child, so the test process keeps its own.
TEST_F(SharedFileDeathTest, ConflictThatDoesNotClearEndsAfter121Attempts) {
  ASSERT_TRUE(OpenSharedFile(file));
  EXPECT_EXIT(
      {
        ConsoleToStderr();
        platform::sys::ScopedFault fault({platform::sys::Call::Read, 1, EACCES, true});
        platform::SetExitHook(ReportReads);
        Bytes got(40);
        ReadRecord(file, 1, got.data());
      },
      ::testing::ExitedWithCode(2), "READ Error 5 on file " + path + "[\r\n]+reads=121");
}

TEST_F(SharedFileDeathTest, ReadPastTheEndReportsCode100) {
  // Record 3 starts at byte 100, the end of the file, and here no other node appends it, so
  // looking again does not help.
  ASSERT_TRUE(OpenSharedFile(file));
  EXPECT_EXIT(
      {
        ConsoleToStderr();
        Bytes got(40);
        ReadRecord(file, 3, got.data());
      },
      ::testing::ExitedWithCode(2), "READ Error 100 on file " + path);
  // A data offset beyond the end takes the same way.
  file.dataOffset = 1000000;
  // Record 1 now lies at 1000000 + 0 * 40. The first exit happened in a child, so the file is
  // still open here.
  EXPECT_EXIT(
      {
        ConsoleToStderr();
        Bytes got(40);
        ReadRecord(file, 1, got.data());
      },
      ::testing::ExitedWithCode(2), "READ Error 100 on file " + path);
}

// The fault sets no errno: the write simply takes fewer than 40 bytes. The report is the same 101
// that a full disk gives.
TEST_F(SharedFileDeathTest, ShortWriteReportsCode101) {
  ASSERT_TRUE(OpenSharedFile(file));
  EXPECT_EXIT(
      {
        ConsoleToStderr();
        platform::sys::ScopedFault fault({platform::sys::Call::Write, 1, 0, false, 7});
        Bytes rec(40, 1);
        WriteRecord(file, 1, rec.data());
      },
      ::testing::ExitedWithCode(2), "WRITE Error 101 on file " + path);
}

TEST_F(SharedFileDeathTest, FileNotOpenReportsCode103WithItsPath) {
  // The file is deliberately not opened; its path was set by SetUp, so the report can still name
  // it.
  Bytes buf(40);
  EXPECT_EXIT(
      {
        ConsoleToStderr();
        ReadRecord(file, 1, buf.data());
      },
      ::testing::ExitedWithCode(2), "READ Error 103 on file " + path);
  EXPECT_EXIT(
      {
        ConsoleToStderr();
        WriteBlock(BlockFile{platform::kNoHandle, "/bbs/NODES.SL2"}, buf.data(), 0, 40);
      },
      ::testing::ExitedWithCode(2), "WRITE Error 103 on file /bbs/NODES.SL2");
}

// Records 0 and -3 have position -1, which is reported as 25 rather than passed on as a file
// offset.
TEST_F(SharedFileDeathTest, RecordBeforeTheFirstIsRefused) {
  ASSERT_TRUE(OpenSharedFile(file));
  Bytes buf(40, 0xEE);
  EXPECT_EXIT(
      {
        ConsoleToStderr();
        WriteRecord(file, 0, buf.data());
      },
      ::testing::ExitedWithCode(2), "WRITE Error 25 on file " + path);
  EXPECT_EXIT(
      {
        ConsoleToStderr();
        ReadRecord(file, -3, buf.data());
      },
      ::testing::ExitedWithCode(2), "READ Error 25 on file " + path);
  // The children work on the same file on disk, so a stray write by one of them would show here.
  EXPECT_EQ(ReadBytes(path), SharedImage(40, 20, records));
}

TEST_F(SharedFileDeathTest, ShareErrorsEndTheProgram) {
  struct Case {
    int16_t code;
    const char* line;
  };
  for (Case c : {Case{1, "Share not detected\\.  Load SHARE\\.EXE or equivalent\\."}, Case{6, "Invalid file handle"},
                 Case{36, "SHARE buffer overflow"}}) {
    EXPECT_EXIT(
        {
          ConsoleToStderr();
          CheckShareError(c.code);
        },
        ::testing::ExitedWithCode(2), c.line);
  }
  // Runs in the test process itself, so an exit here would end the whole test program.
  CheckShareError(33);  // any other code returns
}

// Only 5 and 33 clear by waiting: any other error of a read or a write is
// reported at the first attempt, with the number that names its cause. The
// fault hits once, so an attempt made again would succeed and not exit.
TEST_F(SharedFileDeathTest, ErrorsThatDoNotClearAreReportedAtOnce) {
  ASSERT_TRUE(OpenSharedFile(file));
  struct Case {
    platform::sys::Call call;
    int err;
    const char* report;
  };
  using platform::sys::Call;
  // The same errno can give different numbers by direction: EIO is 30 for a read and 29 for a
  // write.
  const Case cases[] = {
      {Call::Read, EIO, "READ Error 30 on file "},       {Call::Read, ESTALE, "READ Error 31 on file "},
      {Call::Write, EIO, "WRITE Error 29 on file "},     {Call::Write, ENOSPC, "WRITE Error 101 on file "},
      {Call::Write, EDQUOT, "WRITE Error 101 on file "},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          ConsoleToStderr();
          platform::sys::ScopedFault fault({c.call, 1, c.err});
          Bytes rec(40, 1);
          if (c.call == Call::Read) {
            ReadRecord(file, 1, rec.data());
          } else {
            WriteRecord(file, 1, rec.data());
          }
        },
        ::testing::ExitedWithCode(2), c.report + path)
        << "errno " << c.err;
  }
  // None of the failed writes in the children changed the file.
  EXPECT_EQ(ReadBytes(path), SharedImage(40, 20, records));
}

// Writes the number of lock calls at the end.
void ReportLocks() {
  std::string line = "locks=" + std::to_string(platform::sys::Calls(platform::sys::Call::Lock)) + "\n";
  (void)!write(2, line.data(), line.size());
}

// A lock the system can not give (no byte-range locks on this file system,
// its lock table full) ends the run at the first attempt with its message,
// instead of 46 attempts and a record left unwritten; standard error names
// the file and the error.
TEST_F(SharedFileDeathTest, LockingNotAvailableEndsAtOnceWithoutWaiting) {
  ASSERT_TRUE(OpenSharedFile(file));
  struct Case {
    int err;
    const char* line;
    const char* error;
  };
  // The texts are regular expressions, hence the escaped dots and brackets.
  const Case cases[] = {
      {EINVAL, "Share not detected\\.  Load SHARE\\.EXE or equivalent\\.", "invalid function \\(error 1\\)"},
      {EOPNOTSUPP, "Share not detected\\.  Load SHARE\\.EXE or equivalent\\.", "invalid function \\(error 1\\)"},
      {ENOSYS, "Share not detected\\.  Load SHARE\\.EXE or equivalent\\.", "invalid function \\(error 1\\)"},
      {ENOLCK, "SHARE buffer overflow", "sharing buffer overflow \\(error 36\\)"},
  };
  for (const Case& c : cases) {
    // ConsoleToStderr puts both outputs into one stream, so the pattern also fixes their order:
    // the console line, the explanation, then the count from the exit hook.
    EXPECT_EXIT(
        {
          ConsoleToStderr();
          platform::sys::ScopedFault fault({platform::sys::Call::Lock, 1, c.err, true});
          platform::SetExitHook(ReportLocks);
          LockHeader(file);
        },
        ::testing::ExitedWithCode(2),
        std::string(c.line) + "[\r\n]+[a-z_]+: cannot lock " + path + ": " + c.error + "\nlocks=1\n")
        << "errno " << c.err;
  }
}

TEST_F(SharedFileDeathTest, OldDosEndsAMultinodeRunAtTheFirstLock) {
  ASSERT_TRUE(OpenSharedFile(file));
  // Lowered only after the opening, which takes the header lock itself and would end the test
  // process.
  DosVersion = {3, 20};
  EXPECT_EXIT(
      {
        ConsoleToStderr();
        LockHeader(file);
      },
      ::testing::ExitedWithCode(2), "DOS 3\\.3 or higher is required for running multinode systems\\.");
  // 3.30 itself is accepted, so the limit is inclusive.
  DosVersion = {3, 30};
  EXPECT_TRUE(LockHeader(file));
  UnlockHeader(file);
}

}  // namespace
