// The system-call seam: faults hit exactly the call they name, short writes
// store what they report, and an interrupted call is retried without being
// counted again.
#include "platform/sys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "temp_dir.h"

namespace {

using platform::sys::Call;
using platform::sys::Fault;
using platform::sys::ScopedFault;

class SysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    fd_ = ::open(dir_.File("f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { ::close(fd_); }

  test::TempDir dir_;
  int fd_ = -1;
};

TEST_F(SysTest, FaultHitsOnlyTheNthCallOfItsKind) {
  ScopedFault fault({Call::Write, 2, ENOSPC});
  EXPECT_EQ(platform::sys::Write(fd_, "a", 1), 1);
  EXPECT_EQ(platform::sys::Lseek(fd_, 0, SEEK_SET), 0);  // another kind: not counted
  EXPECT_FALSE(fault.Fired());
  errno = 0;
  EXPECT_EQ(platform::sys::Write(fd_, "b", 1), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(fault.Fired());
  EXPECT_EQ(platform::sys::Write(fd_, "c", 1), 1);  // once only
  EXPECT_EQ(platform::sys::Calls(Call::Write), 3);
  EXPECT_EQ(test::ReadWholeFile(dir_.File("f")), "c");
}

TEST_F(SysTest, FlushHasAFaultKindOfItsOwn) {
  ScopedFault fault({Call::Sync, 2, EIO});
  EXPECT_EQ(platform::sys::Write(fd_, "a", 1), 1);
  EXPECT_EQ(platform::sys::Fsync(fd_), 0);
  errno = 0;
  EXPECT_EQ(platform::sys::Fsync(fd_), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(platform::sys::Calls(Call::Sync), 2);
  EXPECT_EQ(platform::sys::Calls(Call::Write), 1);
}

TEST_F(SysTest, PersistentFaultKeepsFailing) {
  ScopedFault fault({Call::Read, 1, EIO, true});
  char c;
  for (int i = 0; i < 3; ++i) {
    errno = 0;
    EXPECT_EQ(platform::sys::Read(fd_, &c, 1), -1);
    EXPECT_EQ(errno, EIO);
  }
}

TEST_F(SysTest, ShortWriteStoresWhatItReports) {
  ScopedFault fault({Call::Write, 1, 0, false, 3});
  EXPECT_EQ(platform::sys::Write(fd_, "abcdef", 6), 3);
  EXPECT_EQ(test::ReadWholeFile(dir_.File("f")), "abc");
}

TEST_F(SysTest, FaultEndsWithItsScope) {
  {
    ScopedFault fault({Call::Write, 1, EIO, true});
    EXPECT_EQ(platform::sys::Write(fd_, "a", 1), -1);
  }
  EXPECT_EQ(platform::sys::Write(fd_, "a", 1), 1);
}

int interruptions = 0;
int writesSeen = 0;
ssize_t InterruptedOnceWrite(int fd, const void* buf, size_t n) {
  ++writesSeen;
  if (interruptions > 0) {
    --interruptions;
    errno = EINTR;
    return -1;
  }
  return ::write(fd, buf, n);
}

TEST_F(SysTest, InterruptedCallIsRetriedAndCountedOnce) {
  platform::sys::Table t = platform::sys::Defaults();
  t.write = InterruptedOnceWrite;
  platform::sys::ScopedTable table(t);
  ScopedFault counting({Call::Open, 1000, EIO});  // resets the counters
  interruptions = 2;
  writesSeen = 0;
  EXPECT_EQ(platform::sys::Write(fd_, "xy", 2), 2);
  EXPECT_EQ(writesSeen, 3);
  EXPECT_EQ(platform::sys::Calls(Call::Write), 1);
}

TEST_F(SysTest, ScopedTablePutsThePreviousTableBack) {
  {
    platform::sys::Table t = platform::sys::Defaults();
    t.write = InterruptedOnceWrite;
    platform::sys::ScopedTable table(t);
    EXPECT_EQ(platform::sys::Current().write, &InterruptedOnceWrite);
  }
  EXPECT_EQ(platform::sys::Current().write, platform::sys::Defaults().write);
}

}  // namespace
