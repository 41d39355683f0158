// The password check and the upgrade in process: a real USER.SL2 in a
// temporary folder, another node's change made between the door's read and
// its write-back, a header lock held by a real second process, and the
// built-in closing screen.
#include "door/upgrade.h"

#include <gtest/gtest.h>

#include "bbsdata/doorcfg.h"
#include "bbsdata/sharedfile.h"
#include "host/today.h"
#include "tests/bbsdata/fixtures.h"
#include "tests/door/door_fixture.h"
#include "util/dates.h"
#include "util/digest.h"

namespace {

using bbstest::Bytes;
using doortest::DoorTest;
using doortest::Spelled;

// The header of USER.SL2 takes 12 bytes and users count from 1, so user n starts at 12 + (n - 1) *
// 260: the caller, user 2, at 272 and user 3 at 532. The literal offsets in the tests below build
// on this.
constexpr uint16_t kRecordSize = 260;  // longer than the part the door knows
constexpr int32_t kCaller = 2;

// Each test starts with a USER.SL2 of three users on disk and the caller's record already read
// into CurrentUser, whose phone then differs from the file's. A test can therefore tell what came
// from memory and what from the file.
class UpgradeTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Terminal(0, 0);
    bbsdata::SharedFileStartup();
    bbsdata::Multinode = true;
    bbsdata::RetryWaitTicks = 0;
    bbsdata::UserFilesStartup();
    std::string data = dir_.string() + "/";
    util::StoreShortStr(bbsdata::BbsConfig, bbsdata::cfg::dataPath, bbsdata::cfg::pathCapacity, data);
    util::Store32(bbsdata::BbsConfig, bbsdata::cfg::userNumber, kCaller);
    // The block of preset k is filled with 0x40 + 16 * k + i, so no two presets share a pattern:
    // preset 1 holds 0x50 to 0x5F, and preset 12 wraps to 0x00 to 0x0F. The call time limit is
    // then set to 100 + k, which a test can recognise as the time left. Preset 5 alone has a day
    // count of 0.
    for (int k = 1; k <= 12; ++k) {
      Bytes block(16);
      for (size_t i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(0x40 + 16 * k + i);
      util::Store16(block, bbsdata::access::callTimeLimit, static_cast<uint16_t>(100 + k));
      Bytes image(bbsdata::BbsConfig.begin(), bbsdata::BbsConfig.end());
      bbstest::SetPreset(image, k, static_cast<int16_t>(k == 5 ? 0 : 30), block);
      std::copy(image.begin(), image.end(), bbsdata::BbsConfig.begin());
    }
    // Users 1 and 3 are there to show a write that strays outside the caller's record, since the
    // tests compare the whole file.
    records = {bbstest::PatternRecord(kRecordSize, 1), bbstest::PatternRecord(kRecordSize, 2),
               bbstest::PatternRecord(kRecordSize, 3)};
    Bytes& caller = records[1];
    util::StoreShortStr(caller, bbsdata::user::name, bbsdata::user::nameCapacity, "JOHN DOE");
    util::PasswordDigest d = util::ComputeDigest(util::ShortStr(255, "LETMEIN"));
    for (size_t i = 0; i < 3; ++i) caller[bbsdata::user::passwordDigest + i] = d[i];
    // The phone has three spellings on purpose of comparison: this one in the file, ten bare
    // digits in CurrentUser, and 098-765-4321 once the upgrade has written it.
    util::StoreShortStr(caller, bbsdata::user::phone, bbsdata::user::phoneCapacity, "(098)765-4321");
    bbstest::WriteBytes(UserPath(), bbstest::SharedImage(kRecordSize, 12, records));
    WriteFile("ALIAS.SL2", std::string(12 + 256, '\0'));
    WriteFile("exclude.cfg", "");
    ASSERT_TRUE(bbsdata::OpenUserFiles());
    bbsdata::ReadUser(bbsdata::CurrentUser, kCaller);
    // As the dial form leaves it: the ten digits of the confirmed number.
    bbsdata::SetUserPhone(bbsdata::CurrentUser, "0987654321");
    // This string, and not the phone in CurrentUser, is what the tests expect to find in
    // exclude.cfg.
    door::DialNumber = "19876543210";
    bbsdata::DoorConfig.presetIndex = 3;
    bbsdata::DoorConfig.excludeValidated = true;
    bbsdata::DoorConfig.escapeString = "+++";
    bbsdata::DoorConfig.hangupString = "ATH0";
    door::DialStarted = true;
    door::Validated = false;
  }
  void TearDown() override {
    bbsdata::CloseUserFiles();
    DoorTest::TearDown();
  }

  std::string UserPath() const { return (dir_ / "USER.SL2").string(); }
  // What the upgrade with preset k makes of `record`, by the host's offsets.
  Bytes Upgraded(Bytes record, int k) const {
    // A preset is a two-byte day count followed by the 16-byte access block, hence the 2 added to
    // each index. The block lands on 202 to 217 of the record.
    std::span<const uint8_t> preset = bbsdata::AccessPreset(k);
    for (size_t i = 0; i < 16; ++i) record[202 + i] = preset[2 + i];
    // Bytes 11 and 12 of the block are the call time limit, which also becomes the time left at
    // 218.
    record[218] = preset[2 + 11];
    record[219] = preset[2 + 12];
    util::PackedDate expiry = host::ComputeExpiryDate(util::LoadI16(preset, 0));
    // The expiry date covers the last three bytes of the block just copied, 215 to 217, so it must
    // be stored after the loop.
    record[215] = expiry.year;
    record[216] = expiry.month;
    record[217] = expiry.day;
    util::StoreShortStr(record, 123, 12, "098-765-4321");
    return record;
  }

  std::vector<Bytes> records;
  // As a member, the clock is built before SetUp runs and destroyed after TearDown, so it covers
  // both.
  platform::sys::ScopedTable clock{doortest::FastClock()};
};

TEST_F(UpgradeTest, PresetIsAppliedToTheRecordAsTheFileHoldsItNow) {
  // Another node changes a byte of this user that the upgrade leaves alone,
  // and the next user's record, after the door read the caller's.
  Bytes file = bbstest::ReadBytes(UserPath());
  // Byte 240 lies past 219, the last byte an upgrade writes, so the change must survive. Writing
  // back the copy read in SetUp would undo it.
  file[12 + kRecordSize + 240] ^= 0xFF;
  file[12 + 2 * kRecordSize + 5] ^= 0xFF;
  bbstest::WriteBytes(UserPath(), file);

  door::UpgradeAccess();

  // The expectation starts from the file with the other node's changes in it and replaces the
  // caller's 260 bytes only.
  Bytes expected = file;
  Bytes caller(file.begin() + 12 + kRecordSize, file.begin() + 12 + 2 * kRecordSize);
  Bytes upgraded = Upgraded(caller, 3);
  std::copy(upgraded.begin(), upgraded.end(), expected.begin() + 12 + kRecordSize);
  EXPECT_EQ(bbstest::ReadBytes(UserPath()), expected);
  // The copy in memory must follow the file: preset 3 gives 100 + 3 minutes.
  EXPECT_EQ(bbsdata::TimeLeft(bbsdata::CurrentUser), 103);
  EXPECT_EQ(bbsdata::UserPhone(bbsdata::CurrentUser), "098-765-4321");
  EXPECT_EQ(ReadFile("exclude.cfg"), "19876543210\r\n");
  EXPECT_TRUE(bbstest::HeaderRangeFree(UserPath()));
}

TEST_F(UpgradeTest, PresetNumbersOutsideOneToTwelveChangeNothing) {
  const struct {
    int16_t index;
    bool applies;
    bool exclude;
  } rows[] = {{1, true, true},   {12, true, false}, {5, true, true},
              {13, false, true}, {0, false, true},  {-64, false, false}};
  const Bytes original = bbstest::ReadBytes(UserPath());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.index);
    // The previous row's upgrade changed the file, the list and CurrentUser, so all three are set
    // back before the next one.
    bbstest::WriteBytes(UserPath(), original);
    WriteFile("exclude.cfg", "");
    bbsdata::ReadUser(bbsdata::CurrentUser, kCaller);
    bbsdata::SetUserPhone(bbsdata::CurrentUser, "0987654321");
    bbsdata::DoorConfig.presetIndex = row.index;
    bbsdata::DoorConfig.excludeValidated = row.exclude;
    door::UpgradeAccess();
    Bytes expected = original;
    // A preset out of range leaves USER.SL2 alone, yet the number is still listed when
    // excludeValidated is set, as the rows for 13 and 0 show.
    if (row.applies) {
      Bytes upgraded = Upgraded(records[1], row.index);
      std::copy(upgraded.begin(), upgraded.end(), expected.begin() + 12 + kRecordSize);
    }
    EXPECT_EQ(bbstest::ReadBytes(UserPath()), expected);
    EXPECT_EQ(ReadFile("exclude.cfg"), row.exclude ? "19876543210\r\n" : "");
  }
  // Preset 5 has a day count of 0: the access never expires.
  bbsdata::ReadUser(bbsdata::CurrentUser, kCaller);
  bbsdata::DoorConfig.presetIndex = 5;
  door::UpgradeAccess();
  Bytes record = bbstest::ReadBytes(UserPath());
  // The table compares with ComputeExpiryDate; this pins the three expiry bytes to real zeros.
  EXPECT_EQ(Bytes(record.begin() + 12 + kRecordSize + 215, record.begin() + 12 + kRecordSize + 218), Bytes(3, 0));
}

using UpgradeDeathTest = UpgradeTest;

TEST_F(UpgradeDeathTest, ARecordThatCannotBeLockedIsAFailedValidation) {
  const Bytes original = bbstest::ReadBytes(UserPath());
  bbstest::RangeHolder node(UserPath());
  // Without the lock in place the upgrade could go through and the test would prove nothing.
  ASSERT_TRUE(node.held());
  RecordSent();
  // EXPECT_EXIT runs the call in a child process, so its changes to memory are lost here. What it
  // sent is read back through Recorded, which needs RecordSent beforehand, and the rest from the
  // files.
  EXPECT_EXIT(door::UpgradeAccess(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(bbstest::ReadBytes(UserPath()), original);
  EXPECT_EQ(ReadFile("exclude.cfg"), "");
  const std::string sent = Recorded();
  EXPECT_NE(sent.find("Sorry, your access could not be updated just now; please call again later."), std::string::npos)
      << Spelled(sent);
  EXPECT_NE(sent.find("+++ATH0\r\n"), std::string::npos);
  EXPECT_NE(ReadFile("telver.log").find(" - JOHN DOE FAILED VALIDATION at 0987654321\r\n"), std::string::npos)
      << ReadFile("telver.log");
}

TEST_F(UpgradeTest, PasswordEntries) {
  const struct {
    const char* typed;
    bool matches;
  } rows[] = {
      {"LETMEIN\r", true},
      {"  letmein \r", true},  // upper-cased, blanks around it ignored
      {"let mein\r", false},   // a blank inside counts
      {"\r", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Spelled(row.typed));
    // The sent text grows from row to row, so each row looks only at what follows this point.
    const size_t start = line.sent.size();
    console.Clear();
    line.TypeWhenSent("Password: ", row.typed);
    // A refused entry is asked for again; the right password at the second prompt lets AskPassword
    // return.
    if (!row.matches) line.TypeWhenSent("Password: ", "LETMEIN\r");
    door::AskPassword();
    const std::string sent = line.sent.substr(start);
    size_t prompts = 0;
    for (size_t at = 0; (at = sent.find("Please enter your Password: ", at)) != std::string::npos; ++at) ++prompts;
    EXPECT_EQ(prompts, row.matches ? 1u : 2u);
    // The echo is a full stop for every character, on both screens.
    std::string dots(std::string_view(row.typed).size() - 1, '.');
    EXPECT_NE(sent.find("Password: " + dots), std::string::npos) << Spelled(sent);
    EXPECT_NE(console.Text().find("Password: " + dots), std::string::npos);
    for (const std::string& where : {sent, console.Text()}) {
      EXPECT_EQ(where.find("etmein"), std::string::npos);
      EXPECT_EQ(where.find("ETMEIN"), std::string::npos);
    }
  }
}

TEST_F(UpgradeTest, NoPasswordAcceptsTheFirstEntry) {
  // Three zero bytes stand for a user without a password. Only CurrentUser is changed, so the
  // check must use the record in memory; with a digest set, the same empty entry is refused in
  // PasswordEntries.
  for (size_t i = 0; i < 3; ++i) bbsdata::CurrentUser[bbsdata::user::passwordDigest + i] = 0;
  line.TypeWhenSent("Password: ", "\r");
  door::AskPassword();
  EXPECT_EQ(Spelled(line.sent),
            Spelled(Markup({"\\cr\\cy  Welcome back!  Before your access can be updated, we need to know the",
                            "\\crpassword that you use to log onto the BBS.  This will verify that we have",
                            "\\crcalled the correct phone number.\\cr", "\\cr\\cyPlease enter your Password: \\mg"})));
}

TEST_F(UpgradeDeathTest, ThreeWrongEntriesEndTheRun) {
  RecordSent();
  for (int i = 0; i < 3; ++i) line.TypeWhenSent("Password: ", "wrong\r");
  // The right password waits for a fourth prompt. If the door asked once more, it would be
  // accepted and the run would not exit.
  line.TypeWhenSent("Password: ", "LETMEIN\r");
  EXPECT_EXIT(door::AskPassword(), ::testing::ExitedWithCode(0), "");
  const std::string sent = Recorded();
  size_t prompts = 0;
  for (size_t at = 0; (at = sent.find("Please enter your Password: ", at)) != std::string::npos; ++at) ++prompts;
  EXPECT_EQ(prompts, 3u);
  EXPECT_NE(ReadFile("telver.log").find("JOHN DOE FAILED VALIDATION at 0987654321"), std::string::npos);
}

TEST_F(UpgradeDeathTest, LostCarrierBeforeThePromptEndsTheRun) {
  line.carrier = false;
  RecordSent();
  EXPECT_EXIT(door::AskPassword(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Recorded().find("Welcome back"), std::string::npos);
}

TEST_F(UpgradeTest, SummaryShowsSignedAndUnsignedValues) {
  // The span is a view into CurrentUser, so the stores below change the record that ShowUpgrade
  // prints.
  std::span<uint8_t> access = std::span<uint8_t>(bbsdata::CurrentUser).subspan(bbsdata::user::access, 16);
  util::Store16(access, bbsdata::access::messageAccess, static_cast<uint16_t>(-1));
  util::Store16(access, bbsdata::access::fileAccess, 32767);
  // The ratio is a single unsigned byte: read as signed, 200 would show as -56. The 16-bit fields
  // are signed, so 0xFFFF shows as -1.
  util::Store8(access, bbsdata::access::transferRatio, 200);
  util::Store16(access, bbsdata::access::dailyTimeLimit, static_cast<uint16_t>(-32768));
  util::Store16(access, bbsdata::access::callTimeLimit, 0);
  door::ShowUpgrade();
  EXPECT_EQ(Spelled(line.sent),
            Spelled(Markup({"\\cy  Thank you for your time.  Your access has now been upgraded!",
                            "\\cr\\crYou may call back whenever you wish.", "\\cr\\cr",
                            "\\cr\\cyMessage Base Access: \\lc-1", "\\cr\\cyFile Access        : \\lc32767",
                            "\\cr\\cyUp/Download Ratio  : \\lc200", "\\cr\\cyTime Limit Per Day : \\lc-32768",
                            "\\cr\\cyTime Limit Per Call: \\lc0", "\\cr\\cr"})));
}

}  // namespace
