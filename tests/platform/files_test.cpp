// File services: DOS error numbers, the directory search, transfers that
// report the bytes moved, and byte-range locks held against real second
// processes.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sys.h"
#include "temp_dir.h"

namespace {

using namespace platform;

// Only 5 and 33 are waited out by the record layer, so nothing that will
// not clear may map to them; an I/O error names the direction it failed in.
TEST(FilesDosTest, ErrnoMapsTheErrorsCallersTellApart) {
  struct Case {
    int err;
    IoCall call;
    int16_t dos;
  };
  constexpr IoCall R = IoCall::Read, W = IoCall::Write, O = IoCall::Other;
  const Case cases[] = {
      {0, O, 0},      {ENOENT, O, 2},     {ENOTDIR, O, 3}, {EMFILE, O, 4},   {EACCES, O, 5},   {EPERM, O, 5},
      {EROFS, O, 5},  {EISDIR, O, 5},     {ENXIO, O, 5},   {EBADF, O, 6},    {EAGAIN, O, 33},  {ENOLCK, O, 36},
      {EINVAL, O, 1}, {EOPNOTSUPP, O, 1}, {ENOSYS, O, 1},  {ENOSPC, W, 101}, {EDQUOT, W, 101}, {EFBIG, W, 101},
      {EIO, W, 29},   {EIO, R, 30},       {EIO, O, 31},    {ESTALE, R, 31},  {ENOMEM, O, 31},  {EOVERFLOW, R, 31},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrnoToDos(c.err, c.call), c.dos) << "errno " << c.err << " call " << int(c.call);
  }
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }
  test::TempDir dir_;
};

TEST_F(FilesTest, FindFileFindsOrdinaryFilesOnly) {
  ASSERT_TRUE(test::WriteWholeFile(dir_.File("plain.txt"), "abc"));
  ASSERT_TRUE(test::WriteWholeFile(dir_.File("readonly.txt"), "12345"));
  ASSERT_EQ(::chmod(dir_.File("readonly.txt").c_str(), 0444), 0);
  ASSERT_TRUE(test::WriteWholeFile(dir_.File(".hidden"), "x"));
  ASSERT_EQ(::mkdir(dir_.File("sub").c_str(), 0755), 0);
  struct Case {
    const char* name;
    int16_t err;
    int32_t size;
  };
  const Case cases[] = {
      {"plain.txt", 0, 3}, {"readonly.txt", 0, 5}, {".hidden", 2, 0},
      {"sub", 2, 0},       {"missing", 2, 0},      {"plain.txt/x", 3, 0},
  };
  for (const Case& c : cases) {
    int32_t size = -1;
    EXPECT_EQ(FindFile(dir_.File(c.name), size), c.err) << c.name;
    EXPECT_EQ(size, c.size) << c.name;
  }
}

TEST_F(FilesTest, TransfersReportTheBytesMoved) {
  Handle h = kNoHandle;
  ASSERT_EQ(CreateFile(dir_.File("data"), h), 0);
  uint16_t moved = 0;
  EXPECT_EQ(WriteFile(h, "hello", 5, moved), 0);
  EXPECT_EQ(moved, 5);
  int32_t size = 0;
  EXPECT_EQ(FileSize(h, size), 0);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(SeekFile(h, 1), 0);
  char buf[16] = {};
  EXPECT_EQ(ReadFile(h, buf, sizeof buf, moved), 0);
  EXPECT_EQ(moved, 4);
  EXPECT_EQ(std::string(buf, moved), "ello");
  EXPECT_EQ(ReadFile(h, buf, sizeof buf, moved), 0);  // at the end: nothing, no error
  EXPECT_EQ(moved, 0);
  {
    sys::ScopedFault fault({sys::Call::Write, 1, 0, false, 2});
    EXPECT_EQ(WriteFile(h, "XYZ", 3, moved), 0);
    EXPECT_EQ(moved, 2);
  }
  {
    sys::ScopedFault fault({sys::Call::Write, 1, ENOSPC});
    EXPECT_EQ(WriteFile(h, "XYZ", 3, moved), 101);
    EXPECT_EQ(moved, 0);
  }
  EXPECT_EQ(CloseFile(h), 0);
  EXPECT_EQ(test::ReadWholeFile(dir_.File("data")), "helloXY");
}

TEST_F(FilesTest, OpenErrorsAndTheMissingHandle) {
  Handle h = 42;
  EXPECT_EQ(OpenFile(dir_.File("missing"), h), 2);
  EXPECT_EQ(h, kNoHandle);
  ASSERT_EQ(::mkdir(dir_.File("sub").c_str(), 0755), 0);
  EXPECT_EQ(OpenFile(dir_.File("sub"), h), 5);
  uint16_t moved = 7;
  char c = 0;
  EXPECT_EQ(ReadFile(kNoHandle, &c, 1, moved), 6);
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(WriteFile(kNoHandle, &c, 1, moved), 6);
  EXPECT_EQ(CloseFile(kNoHandle), 6);
  EXPECT_EQ(LockFileRange(kNoHandle, LockOp::Lock, 0, 1), 6);
}

// A data path that holds a NUL byte would be cut there by the system and
// name another file ("USER.SL2" NUL "NODES.SL2" growing USER.SL2): refused.
TEST_F(FilesTest, PathHoldingANulNamesNoFile) {
  const std::string user = dir_.File("USER.SL2");
  ASSERT_TRUE(test::WriteWholeFile(user, "records"));
  const std::string cut = user + std::string(1, '\0') + "NODES.SL2";
  Handle h = 42;
  EXPECT_EQ(OpenFile(cut, h), 3);
  EXPECT_EQ(h, kNoHandle);
  EXPECT_EQ(CreateFile(cut, h), 3);
  EXPECT_EQ(h, kNoHandle);
  int32_t size = -1;
  EXPECT_EQ(FindFile(cut, size), 3);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(test::ReadWholeFile(user), "records");
}

// Only regular files open, and the one kept is blocking again: a FIFO or a
// device in a record file's place would block its reads for ever.
TEST_F(FilesTest, OnlyRegularFilesOpenAndStayBlocking) {
  const std::string fifo = dir_.File("NODES.SL2");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    Handle h = 42;
    EXPECT_EQ(OpenFile(path, h), 5) << path;
    EXPECT_EQ(h, kNoHandle) << path;
    EXPECT_EQ(CreateFile(path, h), 5) << path;
  }
  Handle h = kNoHandle;
  ASSERT_EQ(CreateFile(dir_.File("CHAT.SL2"), h), 0);
  EXPECT_EQ(::fcntl(h, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(CloseFile(h), 0);
  ASSERT_EQ(OpenFile(dir_.File("CHAT.SL2"), h), 0);
  EXPECT_EQ(::fcntl(h, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(CloseFile(h), 0);
}

TEST(FilesDosTest, VersionIsAtLeastTheOneMultinodeLockingNeeds) {
  DosVersionInfo v = DosVersion();
  EXPECT_GE(v.major * 100 + v.minor, 330);
}

// A child process that opens the file itself, so that its locks belong to
// another open file description, as another node's would.
class FilesLockTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    path_ = dir_.File("USER.SL2");
    ASSERT_TRUE(test::WriteWholeFile(path_, std::string(100, 'u')));
  }
  // The child's answer to LockFileRange(offset, length) as its exit code.
  int LockFromChild(int32_t offset, int32_t length) {
    pid_t pid = ::fork();
    if (pid == 0) {
      Handle h = kNoHandle;
      if (OpenFile(path_, h) != 0) ::_exit(99);
      ::_exit(LockFileRange(h, LockOp::Lock, offset, length));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string path_;
};

TEST_F(FilesLockTest, RangeHeldByAnotherProcessIsError33) {
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    Handle h = kNoHandle;
    char r = OpenFile(path_, h) == 0 && LockFileRange(h, LockOp::Lock, 10, 5) == 0 ? 'L' : 'E';
    (void)!::write(ready[1], &r, 1);
    (void)!::read(release[0], &r, 1);
    ::_exit(0);  // ending the process drops its locks
  }
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  ASSERT_EQ(r, 'L');
  Handle h = kNoHandle;
  ASSERT_EQ(OpenFile(path_, h), 0);
  EXPECT_EQ(LockFileRange(h, LockOp::Lock, 10, 5), 33);
  EXPECT_EQ(LockFileRange(h, LockOp::Lock, 14, 10), 33);  // overlaps its last byte
  EXPECT_EQ(LockFileRange(h, LockOp::Lock, 15, 5), 0);
  EXPECT_EQ(LockFileRange(h, LockOp::Unlock, 15, 5), 0);
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(LockFileRange(h, LockOp::Lock, 10, 5), 0);
  EXPECT_EQ(CloseFile(h), 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(FilesLockTest, ClosingASecondDescriptorKeepsTheLock) {
  Handle first = kNoHandle, second = kNoHandle;
  ASSERT_EQ(OpenFile(path_, first), 0);
  ASSERT_EQ(LockFileRange(first, LockOp::Lock, 0, 12), 0);
  ASSERT_EQ(OpenFile(path_, second), 0);
  ASSERT_EQ(CloseFile(second), 0);
  EXPECT_EQ(LockFromChild(0, 12), 33);
  EXPECT_EQ(LockFileRange(first, LockOp::Unlock, 0, 12), 0);
  EXPECT_EQ(LockFromChild(0, 12), 0);
  EXPECT_EQ(CloseFile(first), 0);
}

}  // namespace
