// The user file in a temporary folder: opening USER.SL2 and ALIAS.SL2,
// reading the caller's record whatever its size, the write-back that keeps
// another node's change, and the exit hook that releases a held lock.
#include "bbsdata/userfile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "bbsdata/bbsconfig.h"
#include "fixtures.h"
#include "host/tickdelay.h"
#include "host/today.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "util/dates.h"

using namespace bbsdata;
using namespace bbstest;

namespace {

constexpr int kPreset = 2;
const Bytes kPresetBlock = {0xB0, 0xB1, 0xB2, 0xB3, 0x10, 0x01, 0x20, 0x02,
                            0x05, 0x3C, 0x00, 0x5A, 0x00, 0x63, 0x0C, 0x1F};

// A user record written by hand at the host's offsets, decoded through the
// named fields; the phone is stored cut to its 12 characters.
TEST(UserFileFieldsTest, DecodeHandWrittenRecord) {
  Bytes rec(256, 0xEE);
  const char name[] = "\x08JOHN DOE";
  std::memcpy(&rec[17], name, 9);
  rec[69] = 0x26;
  rec[70] = 0x01;
  rec[71] = 0xFE;  // password digest
  const char phone[] = "\x0c(012)3456789";
  std::memcpy(&rec[123], phone, 13);
  rec[215] = 26;
  rec[216] = 3;
  rec[217] = 14;  // access expiry
  rec[218] = 0x2C;
  rec[219] = 0x01;  // 300 minutes left

  EXPECT_EQ(UserName(rec), "JOHN DOE");
  EXPECT_EQ(UserPhone(rec), "(012)3456789");
  EXPECT_EQ(rec[user::passwordDigest], 0x26);
  EXPECT_EQ(rec[user::passwordDigest + 2], 0xFE);
  EXPECT_EQ(rec[user::expiry], 26);
  EXPECT_EQ(TimeLeft(rec), 300);

  Bytes expected = rec;
  const char stored[] =
      "\x0c"
      "555123456789";
  std::memcpy(&expected[123], stored, 13);
  SetUserPhone(rec, "5551234567890");
  EXPECT_EQ(rec, expected);
}

class UserFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::console::Startup();
    RetryWaitTicks = 1;
    SharedFileStartup();
    BbsConfigStartup();
    UserFilesStartup();
    ConfigFields fields;
    fields.nodeCount = 2;
    fields.dataPath = dir.path() + "/";
    image = ConfigImage(fields);
    SetPreset(image, kPreset, 30, kPresetBlock);
    WriteBytes(dir / "CONFIG.SL2", image);
    WriteBytes(dir / "NODES.SL2", Bytes(3 * 128, 0));
    ConfigDirectory = dir.path();
    ASSERT_TRUE(LoadBbsConfig(kLoadConfig | kLoadNodes));
    host::DelayMethod = 255;  // the image chose a real clock
    DosVersion = {7, 10};
    userPath = dir / "USER.SL2";
    MakeUsers(300, 268);
    WriteBytes(dir / "ALIAS.SL2", PatternRecord(268, 50));
  }
  void TearDown() override {
    CloseUserFiles();
    CloseBbsFiles();
  }

  void MakeUsers(uint16_t size, int32_t offset) {
    users = {PatternRecord(size, 1), PatternRecord(size, 2), PatternRecord(size, 3)};
    WriteBytes(userPath, SharedImage(size, offset, users));
  }

  TempDir dir;
  Bytes image;
  std::string userPath;
  std::vector<Bytes> users;
};

TEST_F(UserFileTest, ReadsTheNumberedRecordWhole) {
  EXPECT_EQ(CurrentUser[199], 24);
  ASSERT_TRUE(OpenUserFiles());
  EXPECT_TRUE(AliasFile.isOpen);
  ReadUser(CurrentUser, 1);
  EXPECT_EQ(Bytes(CurrentUser.begin(), CurrentUser.begin() + 300), users[0]);
  ReadUser(CurrentUser, 2);
  EXPECT_EQ(Bytes(CurrentRecord().begin(), CurrentRecord().end()), users[1]);
  // A buffer smaller than the record gets what fits, nothing past its end.
  Bytes small(10, 0), guard(20, 0xCC);
  small.insert(small.end(), guard.begin(), guard.end());
  ReadUser(std::span<uint8_t>(small).first(10), 3);
  EXPECT_EQ(Bytes(small.begin(), small.begin() + 10), Bytes(users[2].begin(), users[2].begin() + 10));
  EXPECT_EQ(Bytes(small.begin() + 10, small.end()), guard);
}

TEST_F(UserFileTest, ShortRecordLeavesTheRestOfTheBlankRecord) {
  MakeUsers(100, 12);
  ASSERT_TRUE(OpenUserFiles());
  ReadUser(CurrentUser, 1);
  EXPECT_EQ(Bytes(CurrentUser.begin(), CurrentUser.begin() + 100), users[0]);
  EXPECT_EQ(CurrentUser[199], 24);
  EXPECT_EQ(CurrentUser[100], 0);
}

TEST_F(UserFileTest, MissingAliasFileGoesUnnoticed) {
  std::filesystem::remove(dir / "ALIAS.SL2");
  ASSERT_TRUE(OpenUserFiles());
  EXPECT_FALSE(AliasFile.isOpen);
  CloseUserFiles();
  CloseUserFiles();
  EXPECT_FALSE(UserFile.isOpen);
  // And without USER.SL2 there is nothing to open at all.
  std::filesystem::remove(userPath);
  EXPECT_FALSE(OpenUserFiles());
  EXPECT_FALSE(AliasFile.isOpen);
}

void GivePreset(std::span<uint8_t> record) { ApplyAccessPreset(record, kPreset); }
bool NoLongerDue(std::span<const uint8_t>) { return false; }

TEST_F(UserFileTest, WriteBackChangesOnlyTheAccessFields) {
  ASSERT_TRUE(OpenUserFiles());
  ReadUser(CurrentUser, 2);
  ASSERT_TRUE(RewriteUser(2, GivePreset));

  Bytes expected = users[1];
  for (size_t i = 0; i < 16; ++i) expected[202 + i] = kPresetBlock[i];
  util::PackedDate exp = host::ComputeExpiryDate(30);
  expected[215] = exp.year;
  expected[216] = exp.month;
  expected[217] = exp.day;
  expected[218] = 0x5A;  // time left := the block's call time limit
  expected[219] = 0x00;
  EXPECT_EQ(ReadBytes(userPath), SharedImage(300, 268, {users[0], expected, users[2]}));
  EXPECT_EQ(Bytes(CurrentUser.begin(), CurrentUser.begin() + 300), expected);
  // The block's words at the record's odd offsets.
  EXPECT_EQ(util::Load16(CurrentRecord(), 211), 0x003C);
  EXPECT_EQ(util::Load16(CurrentRecord(), 213), 0x005A);
  EXPECT_EQ(TimeLeft(CurrentRecord()), 0x5A);
  EXPECT_EQ(UserFile.lockCount, 0);
  EXPECT_TRUE(HeaderRangeFree(userPath));
}

TEST_F(UserFileTest, WriteBackKeepsAnotherNodesChange) {
  ASSERT_TRUE(OpenUserFiles());
  ReadUser(CurrentUser, 2);
  // Another node gives the user a new phone number after this node read the
  // record and before it writes its change back.
  ASSERT_TRUE(RunChild([&] {
    int fd = open(userPath.c_str(), O_WRONLY);
    const char phone[] =
        "\x0a"
        "5551234567";
    return pwrite(fd, phone, 11, 268 + 300 + 123) == 11 ? 0 : 1;
  }));
  ASSERT_TRUE(RewriteUser(2, GivePreset));
  Bytes got = ReadBytes(userPath);
  Bytes rec(got.begin() + 268 + 300, got.begin() + 268 + 600);
  EXPECT_EQ(UserPhone(rec), "5551234567");
  EXPECT_EQ(Bytes(rec.begin() + 202, rec.begin() + 206), Bytes(kPresetBlock.begin(), kPresetBlock.begin() + 4));
}

TEST_F(UserFileTest, WriteBackThatIsDeclinedOrLockedOutWritesNothing) {
  ASSERT_TRUE(OpenUserFiles());
  Bytes before = ReadBytes(userPath);
  EXPECT_FALSE(RewriteUser(1, GivePreset, NoLongerDue));
  EXPECT_EQ(ReadBytes(userPath), before);

  RangeHolder other(userPath);
  ASSERT_TRUE(other.held());
  ScopedRecorder rec;
  EXPECT_FALSE(RewriteUser(1, GivePreset));
  EXPECT_NE(rec.console.find("LOCK Error 33 on file " + userPath), std::string::npos);
  EXPECT_EQ(ReadBytes(userPath), before);
}

TEST_F(UserFileTest, HeaderUnreadAtOpenLeavesTheRecordBlankAndUnwritten) {
  Bytes before = ReadBytes(userPath);
  {
    RangeHolder other(userPath);
    ASSERT_TRUE(other.held());
    ScopedRecorder rec;
    ASSERT_TRUE(OpenUserFiles());
    EXPECT_NE(rec.console.find("LOCK Error 33 on file " + userPath), std::string::npos);
  }
  EXPECT_EQ(UserFile.recordSize, 0);
  ReadUser(CurrentUser, 1);
  EXPECT_EQ(CurrentUser[199], 24);
  EXPECT_EQ(CurrentUser[0], 0);
  EXPECT_FALSE(RewriteUser(1, GivePreset));
  EXPECT_EQ(ReadBytes(userPath), before);
}

TEST_F(UserFileTest, PresetOnAShortRecordStoresOnlyWhatFits) {
  Bytes rec = PatternRecord(210, 4);
  Bytes expected = rec;
  for (size_t i = 202; i < 210; ++i) expected[i] = kPresetBlock[i - 202];
  ApplyAccessPreset(rec, kPreset);
  EXPECT_EQ(rec, expected);
  ApplyAccessPreset(rec, 13);  // no such preset: nothing changes
  EXPECT_EQ(rec, expected);
}

using UserFileDeathTest = UserFileTest;

TEST_F(UserFileDeathTest, ShortAliasFileEndsTheRun) {
  WriteBytes(dir / "ALIAS.SL2", PatternRecord(267, 50));
  EXPECT_EXIT(
      {
        ConsoleToStderr();
        OpenUserFiles();
      },
      ::testing::ExitedWithCode(2), "READ Error 100 on file " + dir / "ALIAS.SL2");
}

std::string HookPath;
// Runs after the user files' hook: another process looks at the range
// while this one is still alive.
void ReportRange() {
  const char* line = HeaderRangeFree(HookPath) ? "range free\n" : "range held\n";
  (void)!write(2, line, std::strlen(line));
}

TEST_F(UserFileDeathTest, FatalWriteUnderTheLockReleasesIt) {
  HookPath = userPath;
  EXPECT_EXIT(
      {
        ConsoleToStderr();
        platform::SetExitHook(ReportRange);
        UserFilesStartup();
        OpenUserFiles();
        platform::sys::ScopedFault fault({platform::sys::Call::Write, 1, 0, false, 3});
        RewriteUser(1, GivePreset);
      },
      ::testing::ExitedWithCode(2), "WRITE Error 101 on file " + userPath + "[\r\n]+range free");
}

// A flush of the written record that fails is the WRITE report and exit
// code 2, as the write's own failure is: the run must not go on to tell of
// a record that may not be on the disk. The lock goes with the run.
TEST_F(UserFileDeathTest, FailedFlushOfTheWriteBackEndsTheRun) {
  HookPath = userPath;
  const struct {
    int err;
    const char* code;
  } cases[] = {{EIO, "29"}, {ENOSPC, "101"}, {EDQUOT, "101"}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          ConsoleToStderr();
          platform::SetExitHook(ReportRange);
          UserFilesStartup();
          OpenUserFiles();
          platform::sys::ScopedFault fault({platform::sys::Call::Sync, 1, c.err});
          RewriteUser(1, GivePreset);
        },
        ::testing::ExitedWithCode(2),
        std::string("WRITE Error ") + c.code + " on file " + userPath + "[\r\n]+range free")
        << "errno " << c.err;
  }
}

std::string SweepResultPath;
// The last hook of a sweep run: records whether another process could take
// the header range while this one was still alive.
void RecordRange() {
  int fd = open(SweepResultPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const char* word = HeaderRangeFree(HookPath) ? "free" : "held";
  (void)!write(fd, word, 4);
  close(fd);
}

// A whole write-back with every system call of a kind failing from the n-th
// on: whatever the ending, the other users' records are intact, the caller's
// record is either the old or the new one, and no lock outlives the run.
TEST_F(UserFileTest, FaultSweepOverAWriteBackDamagesNothing) {
  HookPath = userPath;
  SweepResultPath = dir / "sweep";
  Bytes before = ReadBytes(userPath);
  ASSERT_TRUE(OpenUserFiles());
  ASSERT_TRUE(RewriteUser(2, GivePreset));
  Bytes after = ReadBytes(userPath);
  CloseUserFiles();
  WriteBytes(userPath, before);

  using platform::sys::Call;
  for (Call kind : {Call::Open, Call::Read, Call::Write, Call::Seek, Call::Lock, Call::Stat}) {
    for (int n = 1;; ++n) {
      std::filesystem::remove(SweepResultPath);
      pid_t pid = fork();
      if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        platform::SetExitHook(RecordRange);
        UserFilesStartup();
        platform::sys::ScopedFault fault({kind, n, EIO, true});
        if (OpenUserFiles()) {
          ReadUser(CurrentUser, 2);
          RewriteUser(2, GivePreset);
        }
        // Exit code 3: the run went through without the fault firing.
        platform::Exit(fault.Fired() ? 0 : 3);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status)) << "kind " << int(kind) << " call " << n;
      Bytes now = ReadBytes(userPath);
      EXPECT_TRUE(now == before || now == after) << "kind " << int(kind) << " call " << n;
      Bytes result = ReadBytes(SweepResultPath);
      EXPECT_EQ(std::string(result.begin(), result.end()), "free") << "kind " << int(kind) << " call " << n;
      WriteBytes(userPath, before);
      if (WEXITSTATUS(status) == 3) break;
      ASSERT_LT(n, 200) << "kind " << int(kind);
    }
  }
}

TEST_F(UserFileDeathTest, ReadFromAClosedUserFileReportsCode103) {
  std::filesystem::remove(userPath);
  EXPECT_EXIT(
      {
        ConsoleToStderr();
        OpenUserFiles();
        ReadUser(CurrentUser, 1);
      },
      ::testing::ExitedWithCode(2), "READ Error 103 on file " + userPath);
}

}  // namespace
