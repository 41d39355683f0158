// CONFIG.SL2 and the node files in a temporary folder: finding the file
// (given directory, current directory, RADEV), its size and version checks,
// the growth of NODES.SL2 and CHAT.SL2, and the image's fields at their
// offsets, decoded from bytes written by hand.
#include "bbsdata/bbsconfig.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "bbsdata/sharedfile.h"
#include "fixtures.h"
#include "host/tickdelay.h"
#include "platform/console.h"

using namespace bbsdata;
using namespace bbstest;

namespace {

TEST(BbsConfigFieldsTest, DecodeHandWrittenImage) {
  BbsConfigStartup();
  auto& b = BbsConfig;
  b[57] = 0x03;
  b[58] = 0x00;  // node number 3
  b[59] = 0x05;
  b[60] = 0x00;  // node count 5
  b[61] = 0xC8;
  b[62] = 0x00;  // version 200
  const char data[] = "\x05/bbs/";
  std::memcpy(&b[155], data, 6);
  const char chat[] = "\x06/chat/";
  std::memcpy(&b[201], chat, 7);
  b[616] = 0x01;
  b[617] = 0x02;
  b[618] = 0x03;
  b[619] = 0x00;  // user 0x030201
  b[689] = 1;
  b[691] = 7;
  b[693] = 1;
  b[709] = 2;
  b[803] = 0x34;
  b[804] = 0x12;
  b[807] = 1;
  b[808] = 11;
  b[811] = 1;
  b[816] = 2;
  b[6159] = 1;
  b[1193] = 0x1E;
  b[1194] = 0x00;  // preset A: 30 days
  b[1195] = 0xA1;  // first byte of A's block
  b[1232] = 0xFF;
  b[1233] = 0xFF;  // preset B: -1 days
  b[1622] = 0x07;  // preset L begins here
  b[1639] = 0x5A;  // L's last block byte

  EXPECT_EQ(NodeNumber(), 3);
  EXPECT_EQ(NodeCount(), 5);
  EXPECT_EQ(Version(), 200);
  EXPECT_EQ(DataPath(), "/bbs/");
  EXPECT_EQ(ChatPath(), "/chat/");
  EXPECT_EQ(UserNumber(), 0x030201);
  EXPECT_EQ(RemoteCaller(), 1);
  EXPECT_EQ(SpeedCode(), 7);
  EXPECT_EQ(Ansi(), 1);
  EXPECT_EQ(CommPort(), 2);
  EXPECT_EQ(PortParameter(), 0x1234);
  EXPECT_EQ(SpeedLocked(), 1);
  EXPECT_EQ(LockedSpeedCode(), 11);
  EXPECT_EQ(DateFormat(), 1);
  EXPECT_EQ(DelayMethodByte(), 2);
  EXPECT_EQ(Rip(), 1);
  EXPECT_EQ(PresetDays(1), 30);
  EXPECT_EQ(PresetAccess(1)[0], 0xA1);
  EXPECT_EQ(PresetDays(2), -1);
  EXPECT_EQ(PresetDays(12), 7);
  EXPECT_EQ(PresetAccess(12)[15], 0x5A);
  EXPECT_TRUE(AccessPreset(0).empty());
  EXPECT_TRUE(AccessPreset(13).empty());
  SetSpeedCode(9);
  EXPECT_EQ(b[691], 9);

  // A length byte beyond the field reads as the field's capacity.
  b[155] = 200;
  EXPECT_EQ(DataPath().Length(), 45);
}

TEST(BbsConfigFieldsTest, PathsTrailingSeparator) {
  struct Case {
    std::string in, out;
  };
  std::string sixty(60, 'd');
  for (const Case& c : {Case{"", ""}, Case{"/bbs", "/bbs/"}, Case{"/bbs/", "/bbs/"}, Case{"bbs", "bbs/"},
                        Case{"C:", "C:/"}, Case{sixty, sixty + "/"}}) {
    BbsConfigStartup();
    ConfigDirectory = c.in;
    AddTrailingSlash(ConfigDirectory);
    EXPECT_EQ(ConfigDirectory.Str(), c.out) << c.in;
  }
}

// FakeGetenv is a free function without access to the fixture, so the value is kept in a global.
// SetUp clears it, and an empty value counts as not set.
std::string RadevValue;
const char* FakeGetenv(const char* name) {
  return std::strcmp(name, "RADEV") == 0 && !RadevValue.empty() ? RadevValue.c_str() : nullptr;
}

class BbsConfigTest : public ::testing::Test {
 protected:
  // The test runs in an empty folder, so a load without a given directory cannot pick up a
  // CONFIG.SL2 from wherever the tests were started. dataPath names dir, where MakeBbs puts the
  // node file.
  void SetUp() override {
    platform::console::Startup();
    SharedFileStartup();
    BbsConfigStartup();
    host::DelayMethod = 255;
    RetryWaitTicks = 1;
    fields.dataPath = dir.path() + "/";
    saved = std::filesystem::current_path();
    std::filesystem::create_directory(empty.path() + "/cwd");
    std::filesystem::current_path(empty.path() + "/cwd");
    RadevValue.clear();
  }
  // The old directory is restored before the members are destroyed, since the TempDir destructors
  // then remove the folder that was the current directory.
  void TearDown() override {
    CloseBbsFiles();
    std::filesystem::current_path(saved);
  }

  // CONFIG.SL2 and a NODES.SL2 of `nodeRecords` records.
  void MakeBbs(int nodeRecords) {
    WriteBytes(dir / "CONFIG.SL2", ConfigImage(fields));
    Bytes nodes;
    for (int k = 0; k < nodeRecords; ++k) {
      Bytes r = PatternRecord(128, static_cast<uint8_t>(k + 1));
      nodes.insert(nodes.end(), r.begin(), r.end());
    }
    WriteBytes(dir / "NODES.SL2", nodes);
  }
  // ConfigDirectory is set anew for each call because LoadBbsConfig changes it, appending the
  // separator.
  bool Load(uint8_t flags = kLoadConfig | kLoadNodes) {
    ConfigDirectory = dir.path();
    return LoadBbsConfig(flags);
  }

  TempDir dir;
  TempDir empty;
  ConfigFields fields;
  std::filesystem::path saved;
};

TEST_F(BbsConfigTest, LoadsImageAndSwitchesLockingByNodeCount) {
  struct Case {
    int16_t nodeCount;
    bool multinode;
  };
  // The cases share one process, so after the count of 2 has turned Multinode on, the next load
  // must turn it off again.
  for (Case c : {Case{1, false}, Case{2, true}, Case{0, false}, Case{-1, false}}) {
    fields.nodeCount = c.nodeCount;
    fields.nodeNumber = 0;
    MakeBbs(2);
    Bytes image = ConfigImage(fields);
    // ConfigFields has no member for this byte, so the image is patched and written over the one
    // from MakeBbs. The load must copy the value into DelayMethod, replacing the 255 from SetUp.
    image[816] = 1;
    WriteBytes(dir / "CONFIG.SL2", image);
    ASSERT_TRUE(Load()) << c.nodeCount;
    EXPECT_EQ(Bytes(BbsConfig.begin(), BbsConfig.end()), image);
    EXPECT_EQ(Multinode, c.multinode) << c.nodeCount;
    EXPECT_EQ(host::DelayMethod, 1);
    EXPECT_EQ(ConfigDirectory.Str(), dir.path() + "/");
    CloseBbsFiles();
    CloseBbsFiles();  // twice is harmless
  }
}

// The console hears nothing (the callers say it in their own words);
// standard error names where CONFIG.SL2 was looked for.
TEST_F(BbsConfigTest, MissingConfigGivesFalseAndWritesNothing) {
  const std::string program = program_invocation_short_name;
  const std::string cwd = empty.path() + "/cwd";
  {
    ScopedRecorder rec;
    EXPECT_FALSE(Load());
    EXPECT_EQ(rec.console, "");
    EXPECT_EQ(rec.explained, program + ": cannot find CONFIG.SL2 in " + dir.path() + "/: file not found (error 2)\n");
  }
  platform::sys::Table t = platform::sys::Current();
  t.getenv = FakeGetenv;
  platform::sys::ScopedTable env(t);
  const struct {
    std::string given, radev, places;
  } cases[] = {
      // A given directory is not left for RADEV, even when RADEV has the file.
      {empty.path(), dir.path(), "in " + empty.path() + "/"},
      {"", "", "in the current folder (" + cwd + ") nor in RADEV (not set)"},
      {"", empty.path(), "in the current folder (" + cwd + ") nor in RADEV (" + empty.path() + "/)"},
  };
  MakeBbs(2);
  for (const auto& c : cases) {
    ScopedRecorder rec;
    RadevValue = c.radev;
    ConfigDirectory = c.given;
    EXPECT_FALSE(LoadBbsConfig(kLoadConfig | kLoadNodes));
    EXPECT_EQ(rec.explained, program + ": cannot find CONFIG.SL2 " + c.places + ": file not found (error 2)\n");
  }
}

// Found and of the right size, but read-only (as root the permission bits
// would not refuse the open, so the refusal comes through the seam): no
// mismatch, no exit, just false.
TEST_F(BbsConfigTest, ConfigThatCannotBeOpenedForWritingGivesFalse) {
  MakeBbs(2);
  ScopedRecorder rec;
  platform::sys::ScopedFault fault({platform::sys::Call::Open, 1, EACCES});
  EXPECT_FALSE(Load());
  // Shows that the false came from the refused open and not from a file that was not found.
  EXPECT_TRUE(fault.Fired());
  EXPECT_EQ(rec.console, "");
}

TEST_F(BbsConfigTest, RadevIsLookedAtWhenTheCurrentDirectoryHasNone) {
  MakeBbs(2);
  platform::sys::Table t = platform::sys::Current();
  t.getenv = FakeGetenv;
  platform::sys::ScopedTable env(t);
  RadevValue = dir.path();
  // ConfigDirectory is empty and the current directory holds no CONFIG.SL2, so RADEV has to lead
  // to the file.
  ASSERT_TRUE(LoadBbsConfig(kLoadConfig | kLoadNodes));
  EXPECT_EQ(ConfigDirectory.Str(), dir.path() + "/");
  CloseBbsFiles();

  // RADEV is cut to 60 characters before the separator goes on.
  ConfigDirectory.Clear();
  RadevValue = std::string(70, 'r');
  EXPECT_FALSE(LoadBbsConfig(kLoadConfig | kLoadNodes));
  EXPECT_EQ(ConfigDirectory.Str(), std::string(60, 'r') + "/");
}

TEST_F(BbsConfigTest, CurrentDirectoryIsLookedAtFirst) {
  MakeBbs(2);
  std::filesystem::current_path(dir.path());
  ASSERT_TRUE(LoadBbsConfig(kLoadConfig | kLoadNodes));
  EXPECT_EQ(ConfigDirectory.Str(), "");
}

// The file holds one record more than there are nodes, as node n uses the record at n * 128. Four
// nodes need 5 * 128 = 640 bytes; the three records present make 384, so 256 zero bytes are added
// and the old bytes kept.
TEST_F(BbsConfigTest, NodeFileGrowsToHoldEveryNode) {
  fields.nodeCount = 4;
  fields.nodeNumber = 2;
  MakeBbs(3);
  Bytes before = ReadBytes(dir / "NODES.SL2");
  ASSERT_TRUE(Load());
  Bytes after = ReadBytes(dir / "NODES.SL2");
  ASSERT_EQ(after.size(), 640u);
  EXPECT_EQ(Bytes(after.begin(), after.begin() + 384), before);
  EXPECT_EQ(Bytes(after.begin() + 384, after.end()), Bytes(256, 0));
  CloseBbsFiles();

  // Long enough already: left alone.
  fields.nodeCount = 2;
  MakeBbs(6);
  before = ReadBytes(dir / "NODES.SL2");
  ASSERT_TRUE(Load());
  EXPECT_EQ(ReadBytes(dir / "NODES.SL2"), before);
}

// Node 300 lies at 300 * 128 = 38400, beyond a signed 16-bit value, and its chat record at 300 *
// 512 = 153600, beyond an unsigned one. Both files must include that record, hence 301 records
// each.
TEST_F(BbsConfigTest, NodeNumbersBeyond16BitPositionsWork) {
  fields.nodeCount = 300;
  fields.nodeNumber = 300;
  MakeBbs(1);
  ASSERT_TRUE(Load(kLoadConfig | kLoadNodes | kLoadChat));
  EXPECT_EQ(ReadBytes(dir / "NODES.SL2").size(), 301u * 128);
  EXPECT_EQ(ReadBytes(dir / "CHAT.SL2").size(), 301u * 512);
}

// dataPath names a folder without NODES.SL2, so the first load has to take the one beside
// CONFIG.SL2. With that removed too the load fails: unlike the chat file, the node file is not
// created.
TEST_F(BbsConfigTest, NodeFileFallsBackToTheConfigDirectory) {
  TempDir data;
  fields.dataPath = data.path() + "/";
  MakeBbs(2);
  ASSERT_TRUE(Load());
  CloseBbsFiles();
  std::filesystem::remove(dir / "NODES.SL2");
  EXPECT_FALSE(Load());
}

TEST_F(BbsConfigTest, ChatFileIsCreatedAndGrown) {
  fields.nodeCount = 2;
  MakeBbs(3);
  ASSERT_TRUE(Load(kLoadConfig | kLoadNodes | kLoadChat));
  EXPECT_EQ(ReadBytes(dir / "CHAT.SL2"), Bytes(3 * 512, 0));
  CloseBbsFiles();

  TempDir chat;
  fields.chatPath = chat.path() + "/";
  MakeBbs(3);
  ASSERT_TRUE(Load(kLoadConfig | kLoadNodes | kLoadChat));
  EXPECT_EQ(ReadBytes(chat / "CHAT.SL2").size(), 3u * 512);
  CloseBbsFiles();

  // This folder does not exist, so the file cannot be created in it. dir still has the CHAT.SL2 of
  // the first load, and the false shows that the load does not turn to that one.
  fields.chatPath = chat.path() + "/missing/";
  MakeBbs(3);
  EXPECT_FALSE(Load(kLoadConfig | kLoadNodes | kLoadChat));
}

using BbsConfigDeathTest = BbsConfigTest;

// The host's line on the console; standard error says what is wrong with
// which file.
TEST_F(BbsConfigDeathTest, WrongSizeOrVersionIsAMismatch) {
  const std::string line = "Version mismatch -- Please run CONFIG program[\r\n]+[a-z_]+: " + dir.path() +
                           "/CONFIG.SL2 ";
  for (size_t size : {size_t{6857}, size_t{6859}}) {
    MakeBbs(2);
    WriteBytes(dir / "CONFIG.SL2", ConfigImage(fields, size));
    EXPECT_EXIT(
        {
          ConsoleToStderr();
          Load();
        },
        ::testing::ExitedWithCode(1), line + "is " + std::to_string(size) + " bytes long, not 6858\n")
        << size;
  }
  fields.version = 199;
  MakeBbs(2);
  EXPECT_EXIT(
      {
        ConsoleToStderr();
        Load();
      },
      ::testing::ExitedWithCode(1), line + "is of version 199, older than 200\n");
  fields.version = 200;
  MakeBbs(2);
  EXPECT_TRUE(Load());
}

// The exit code here is the error number itself, 30 or 100, whereas a failed read of a node record
// ends with code 2 and a READ Error line.
TEST_F(BbsConfigDeathTest, FailedImageReadIsAFatalIoExit) {
  MakeBbs(2);
  EXPECT_EXIT(
      {
        ConsoleToStderr();
        platform::sys::ScopedFault fault({platform::sys::Call::Read, 1, EIO});
        Load();
      },
      ::testing::ExitedWithCode(30), "Runtime error 30");
  // Cut by another program between the size check and the read: the file
  // layer's 100.
  WriteBytes(dir / "CONFIG.SL2", ConfigImage(fields, 100));
  EXPECT_EXIT(
      {
        ConsoleToStderr();
        platform::sys::Table t = platform::sys::Current();
        t.stat = [](const char* path, struct stat* st) {
          // Calls the default stat, because the current table holds this very function and would
          // call it again. The faked 6858 lets the 100-byte file pass the size check, so that the
          // read is what comes up short.
          int rc = platform::sys::Defaults().stat(path, st);
          st->st_size = 6858;
          return rc;
        };
        platform::sys::ScopedTable table(t);
        ConfigDirectory = dir.path();
        LoadBbsConfig(kLoadConfig);
      },
      ::testing::ExitedWithCode(100), "Runtime error 100");
}

TEST_F(BbsConfigDeathTest, NodeRecordPastTheEndOrBeforeTheStart) {
  // Two nodes make three records, 0 to 2, in 384 bytes. Node 3 would begin at 3 * 128 = 384,
  // exactly the end, so its read gets nothing and reports 100.
  fields.nodeCount = 2;
  fields.nodeNumber = 3;
  MakeBbs(3);
  std::string nodes = dir / "NODES.SL2";
  EXPECT_EXIT(
      {
        ConsoleToStderr();
        Load();
      },
      ::testing::ExitedWithCode(2), "READ Error 100 on file " + nodes);

  // A negative node number reads nothing before the file and writes nothing.
  fields.nodeNumber = -2;
  MakeBbs(3);
  Bytes before = ReadBytes(nodes);
  // Node -2 would lie at byte -256. The child works on the same file, so the comparison afterwards
  // would show a write it had made.
  EXPECT_EXIT(
      {
        ConsoleToStderr();
        Load();
      },
      ::testing::ExitedWithCode(2), "READ Error 25 on file " + nodes);
  EXPECT_EQ(ReadBytes(nodes), before);
}

}  // namespace
