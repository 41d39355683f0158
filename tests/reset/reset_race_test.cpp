// The write-back of telreset against another node that renews the same user
// between telreset's first read and its lock: the renewal must survive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/sharedfile.h"
#include "bbsdata/userfile.h"
#include "platform/sys.h"
#include "reset/reset.h"
#include "tests/support/process.h"
#include "util/bytes.h"

namespace {

int FakeLocalNow(struct tm* out, long* nsec) {
  *out = {};
  out->tm_year = 2026 - 1900;
  out->tm_mon = 2;
  out->tm_mday = 15;
  out->tm_hour = 12;
  if (nsec) *nsec = 0;
  return 0;
}

// The other node: on the first lock request of the program it writes its
// own change of the caller's record straight into the file, as a node that
// took the lock a moment earlier would have.
std::string g_userFile;
size_t g_recordStart = 0;
bool g_renewed = false;

int RenewThenLock(int fd, int cmd, struct flock* fl) {
  if (!g_renewed) {
    g_renewed = true;
    int other = ::open(g_userFile.c_str(), O_RDWR);
    const uint8_t later[3] = {27, 1, 1};
    if (other >= 0) {
      (void)!::pwrite(other, later, 3, static_cast<off_t>(g_recordStart + bbsdata::user::expiry));
      ::close(other);
    }
  }
  return platform::sys::Defaults().fcntl_lock(fd, cmd, fl);
}

TEST(ResetRaceTest, ARenewalMadeBeforeTheLockIsKept) {
  test::TempDir dir;
  ASSERT_EQ(test::MakeSample(dir.path(), {"--expiry", "26-03-14", "--nodes", "2", "--user", "2"}).code, 0);
  g_userFile = dir / "USER.SL2";
  std::vector<uint8_t> before = test::ReadAll(g_userFile);
  g_recordStart = util::Load32(before, 4) + util::Load16(before, 2);

  platform::sys::Table clock = platform::sys::Current();
  clock.local_now = FakeLocalNow;
  platform::sys::ScopedTable withClock(clock);

  bbsdata::SharedFileStartup();
  bbsdata::BbsConfigStartup();
  bbsdata::UserFilesStartup();
  bbsdata::ConfigDirectory = dir.path() + "/";
  reset::PresetIndex = 1;
  reset::OpenResetFiles();
  bbsdata::ReadUser(bbsdata::CurrentUser, bbsdata::UserNumber());
  ASSERT_TRUE(reset::AccessExpired(bbsdata::CurrentRecord()));

  {
    platform::sys::Table racing = platform::sys::Current();
    racing.fcntl_lock = RenewThenLock;
    platform::sys::ScopedTable withRace(racing);
    reset::ApplyExpiredPreset();
  }
  bbsdata::CloseUserFiles();
  bbsdata::CloseBbsFiles();

  ASSERT_TRUE(g_renewed);
  std::vector<uint8_t> expected = before;
  expected[g_recordStart + bbsdata::user::expiry] = 27;
  expected[g_recordStart + bbsdata::user::expiry + 1] = 1;
  expected[g_recordStart + bbsdata::user::expiry + 2] = 1;
  EXPECT_EQ(test::ReadAll(g_userFile), expected);
}

}  // namespace
