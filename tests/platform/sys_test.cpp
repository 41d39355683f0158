// The system-call seam: faults hit exactly the call they name, short writes
// store what they report, and an interrupted call is retried without being
// counted again.
#include "platform/sys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>

#include "temp_dir.h"

namespace {

using platform::sys::Call;
using platform::sys::Fault;
using platform::sys::ScopedFault;

// Gives each test a new empty file, open for reading and writing, so that what a call really
// stored can be read back by path while the descriptor is still open.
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
  // The fields are the kind of call, which call of that kind to hit counting from 1, and the errno
  // to give; a fourth makes the fault persistent and a fifth makes the write short.
  ScopedFault fault({Call::Write, 2, ENOSPC});
  EXPECT_EQ(platform::sys::Write(fd_, "a", 1), 1);
  EXPECT_EQ(platform::sys::Lseek(fd_, 0, SEEK_SET), 0);  // another kind: not counted
  EXPECT_FALSE(fault.Fired());
  errno = 0;
  EXPECT_EQ(platform::sys::Write(fd_, "b", 1), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(fault.Fired());
  EXPECT_EQ(platform::sys::Write(fd_, "c", 1), 1);  // once only
  // The failed call is counted as well: a, b and c make three.
  EXPECT_EQ(platform::sys::Calls(Call::Write), 3);
  // The seek put the offset back to 0 after "a" and the failed "b" neither stored a byte nor moved
  // it, so "c" lands on top of "a".
  EXPECT_EQ(test::ReadWholeFile(dir_.File("f")), "c");
}

TEST_F(SysTest, FlushHasAFaultKindOfItsOwn) {
  // The write between must not use up the count: the first flush passes and the second fails.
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
  // With errno 0 and a length of 3 the call succeeds but moves only three of the six bytes, and
  // those three must really be in the file.
  ScopedFault fault({Call::Write, 1, 0, false, 3});
  EXPECT_EQ(platform::sys::Write(fd_, "abcdef", 6), 3);
  EXPECT_EQ(test::ReadWholeFile(dir_.File("f")), "abc");
}

TEST_F(SysTest, FaultEndsWithItsScope) {
  {
    ScopedFault fault({Call::Write, 1, EIO, true});
    EXPECT_EQ(platform::sys::Write(fd_, "a", 1), -1);
  }
  // The persistent fault would have failed this call too, had it outlived its block.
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
  // It waits for the 1000th open, which never comes here, so nothing is failed.
  ScopedFault counting({Call::Open, 1000, EIO});  // resets the counters
  interruptions = 2;
  writesSeen = 0;
  EXPECT_EQ(platform::sys::Write(fd_, "xy", 2), 2);
  // Two interrupted tries and the one that went through, though the seam counts a single call.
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

// Stand-ins for the entries of the families added to the table: each
// counts that it was reached and fails with EINTR while told to.
int reached = 0;
int interruptsLeft = 0;
template <typename R>
R Answer(R ok, R failed) {
  ++reached;
  if (interruptsLeft == 0) return ok;
  --interruptsLeft;
  errno = EINTR;
  return failed;
}
char cwd[] = "/";
template <typename... A>
int IntStub(A...) {
  return Answer(0, -1);
}
template <typename... A>
ssize_t SizeStub(A...) {
  return Answer<ssize_t>(1, -1);
}
template <typename... A>
char* PathStub(A...) {
  return Answer<char*>(cwd, nullptr);
}
template <typename... A>
int AddrStub(A...) {
  return Answer(0, EAI_SYSTEM);
}
char value[] = "x";
const char* EnvStub(const char*) { return Answer<const char*>(value, nullptr); }
int freed = 0;
void FreeStub(addrinfo*) { ++freed; }

platform::sys::Table Stubs() {
  platform::sys::Table t = platform::sys::Defaults();
  t.poll = IntStub;
  t.monotonic_now = IntStub;
  t.local_now = IntStub;
  t.ioctl = IntStub;
  t.tcgetattr = IntStub;
  t.tcsetattr = IntStub;
  t.flock = IntStub;
  t.recv = SizeStub;
  t.accept4 = IntStub;
  t.socket = IntStub;
  t.setsockopt = IntStub;
  t.bind = IntStub;
  t.listen = IntStub;
  t.getsockname = IntStub;
  t.getaddrinfo = AddrStub;
  t.mkdir = IntStub;
  t.chdir = IntStub;
  t.getcwd = PathStub;
  t.realpath = PathStub;
  t.sigaction = IntStub;
  t.raise = IntStub;
  t.sigprocmask = IntStub;
  t.nanosleep = IntStub;
  t.getenv = EnvStub;
  t.freeaddrinfo = FreeStub;
  t.connect = IntStub;
  t.getsockopt = IntStub;
  return t;
}

struct Family {
  const char* name;
  Call kind;
  bool (*failed)();  // makes the call; true when it reported a failure
  bool retriesInterrupts;
};
// Arguments do not matter to the stand-ins.
const Family kFamilies[] = {
    {"poll", Call::Poll, [] { return platform::sys::Poll(nullptr, 0, 0) < 0; }, false},
    {"monotonic clock", Call::Clock, [] { return platform::sys::MonotonicNow(nullptr) < 0; }, true},
    {"wall clock", Call::Clock, [] { return platform::sys::LocalNow(nullptr, nullptr) < 0; }, true},
    {"ioctl", Call::Ioctl, [] { return platform::sys::Ioctl(0, 0, nullptr) < 0; }, true},
    {"tcgetattr", Call::Terminal, [] { return platform::sys::TcGetAttr(0, nullptr) < 0; }, true},
    {"tcsetattr", Call::Terminal, [] { return platform::sys::TcSetAttr(0, 0, nullptr) < 0; }, true},
    {"flock", Call::DeviceLock, [] { return platform::sys::Flock(0, 0) < 0; }, true},
    {"recv", Call::Recv, [] { return platform::sys::Recv(0, nullptr, 0, 0) < 0; }, true},
    {"accept4", Call::Accept, [] { return platform::sys::Accept4(0, nullptr, nullptr, 0) < 0; }, true},
    {"socket", Call::Socket, [] { return platform::sys::Socket(0, 0, 0) < 0; }, true},
    {"setsockopt", Call::Socket, [] { return platform::sys::SetSockOpt(0, 0, 0, nullptr, 0) < 0; }, true},
    {"bind", Call::Socket, [] { return platform::sys::Bind(0, nullptr, 0) < 0; }, true},
    {"listen", Call::Socket, [] { return platform::sys::Listen(0, 0) < 0; }, true},
    {"getsockname", Call::Socket, [] { return platform::sys::GetSockName(0, nullptr, nullptr) < 0; }, true},
    {"getaddrinfo", Call::Socket,
     [] { return platform::sys::GetAddrInfo(nullptr, nullptr, nullptr, nullptr) == EAI_SYSTEM; }, true},
    {"mkdir", Call::Folder, [] { return platform::sys::Mkdir(nullptr, 0) < 0; }, true},
    {"chdir", Call::Folder, [] { return platform::sys::Chdir(nullptr) < 0; }, true},
    {"getcwd", Call::Folder, [] { return platform::sys::Getcwd(nullptr, 0) == nullptr; }, true},
    {"realpath", Call::Folder, [] { return platform::sys::Realpath(nullptr, nullptr) == nullptr; }, true},
    {"sigaction", Call::Signal, [] { return platform::sys::Sigaction(0, nullptr, nullptr) < 0; }, true},
    {"raise", Call::Signal, [] { return platform::sys::Raise(0) < 0; }, true},
    {"sigprocmask", Call::Signal, [] { return platform::sys::SigProcMask(0, nullptr, nullptr) < 0; }, true},
    {"nanosleep", Call::Sleep, [] { return platform::sys::Nanosleep(nullptr, nullptr) < 0; }, false},
    // Never interrupted in truth; a null answer is a variable not set.
    {"getenv", Call::Env, [] { return platform::sys::Getenv("X") == nullptr; }, false},
    {"connect", Call::Connect, [] { return platform::sys::Connect(0, nullptr, 0) < 0; }, false},
    {"getsockopt", Call::Connect, [] { return platform::sys::GetSockOpt(0, 0, 0, nullptr, nullptr) < 0; }, true},
};

// Every family can be failed by its kind without the call reaching the
// system; an interrupted call is made again, counted once, except a poll
// and a sleep, whose EINTR is their callers' to wait again with the time
// left.
TEST(SysFamiliesTest, EachFailsByItsKindAndRetriesAsTheSeamSays) {
  platform::sys::ScopedTable table(Stubs());
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    {
      ScopedFault fault({f.kind, 1, ENOMEM});
      reached = 0;
      errno = 0;
      EXPECT_TRUE(f.failed());
      EXPECT_EQ(errno, ENOMEM);
      EXPECT_TRUE(fault.Fired());
      EXPECT_EQ(reached, 0);
    }
    ScopedFault counting({Call::Open, 1000, EIO});  // resets the counters
    reached = 0;
    interruptsLeft = 2;
    EXPECT_EQ(f.failed(), !f.retriesInterrupts);
    EXPECT_EQ(reached, f.retriesInterrupts ? 3 : 1);
    EXPECT_EQ(platform::sys::Calls(f.kind), 1);
    interruptsLeft = 0;
  }
}

// freeaddrinfo cannot fail: it is counted with the listener's set-up, and
// a fault that falls on it still frees the list.
TEST(SysFamiliesTest, FreeingAnAddressListIsCountedAndAlwaysFrees) {
  platform::sys::ScopedTable table(Stubs());
  ScopedFault fault({Call::Socket, 2, ENOMEM});
  freed = 0;
  EXPECT_EQ(platform::sys::GetAddrInfo(nullptr, nullptr, nullptr, nullptr), 0);
  platform::sys::FreeAddrInfo(nullptr);
  EXPECT_TRUE(fault.Fired());
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(platform::sys::Calls(Call::Socket), 2);
}

}  // namespace
