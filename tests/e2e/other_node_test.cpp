// Another node at work on USER.SL2 during a callback: a change it makes to
// the caller's record is kept, and a header lock it holds ends the run
// without a write, before the dial or at the upgrade.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/callback_fixture.h"

namespace {

using namespace e2etest;
using OtherNodeTest = CallbackRun;

// Another node: a second process that holds an open-file-description lock
// on the header of USER.SL2 until it is destroyed.
class HeaderLockHolder {
 public:
  explicit HeaderLockHolder(const std::string& path) {
    int held[2];
    if (::pipe(held) != 0) return;
    if (::pipe(release_) != 0) {
      ::close(held[0]);
      ::close(held[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(release_[1]);
      int fd = ::open(path.c_str(), O_RDWR);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = 0;
      fl.l_len = 12;
      char ok = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 'h' : 'x';
      (void)!::write(held[1], &ok, 1);
      char c;
      (void)!::read(release_[0], &c, 1);  // until the parent closes the pipe
      ::_exit(0);
    }
    ::close(held[1]);
    ::close(release_[0]);
    char c = 0;
    held_ = pid_ > 0 && ::read(held[0], &c, 1) == 1 && c == 'h';
    ::close(held[0]);
  }
  ~HeaderLockHolder() {
    ::close(release_[1]);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  HeaderLockHolder(const HeaderLockHolder&) = delete;
  HeaderLockHolder& operator=(const HeaderLockHolder&) = delete;
  bool held() const { return held_; }

 private:
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool held_ = false;
};

// The caller types ATA at the ring, and meanwhile another node changes a
// byte of the same record that the upgrade does not touch: it is kept.
TEST_F(OtherNodeTest, AnsweredByHandKeepsAnotherNodesChange) {
  Make();
  Start(Clock::Real, ",connect=14400/ARQ");
  ToCallNote('1');
  util::PackedDate early = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1)));
  Continue();
  Expect("+++\r\nNO CARRIER\r\n\r\nRING\r\n");
  size_t other = RecordStart(usersBefore, 1) + bbsdata::user::timeLeft + 4;
  uint8_t changed = static_cast<uint8_t>(usersBefore[other] ^ 0x5A);
  {
    int fd = ::open(dir.File("USER.SL2").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &changed, 1, static_cast<off_t>(other)), 1);
    ::close(fd);
  }
  AnswerAndLogIn("14400/ARQ");
  EXPECT_EQ(End(), 0);
  util::PackedDate late = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(1)));

  EXPECT_NE(run.door.Output().find("CONNECT: 14400\n"), std::string::npos) << run.door.Output();
  Bytes expectedBase = usersBefore;
  expectedBase[other] = changed;
  Bytes after = Users();
  Bytes withEarly = Upgraded(expectedBase, Config(), 1, 1, "012-345-6789", early);
  Bytes withLate = Upgraded(expectedBase, Config(), 1, 1, "012-345-6789", late);
  EXPECT_TRUE(after == withEarly || after == withLate) << Differences(after, withLate);
  EXPECT_EQ(LogMessages(dir).back(), "JANE ROE VALIDATED at 012-345-6789");
}

// Another node holds the header lock through all the door's attempts: no
// write, no exclusion, one plain sentence and a failed validation.
TEST_F(OtherNodeTest, HeaderLockHeldByAnotherNodeIsNoValidation) {
  Make({"--nodes", "2"});
  Start(Clock::Fast, ",autoanswer");
  ToCallNote('1');
  ToPasswordPrompt();
  HeaderLockHolder other(dir.File("USER.SL2"));
  ASSERT_TRUE(other.held());
  run.caller.Type("secret\r");
  Expect(std::string("......\r\n\r\n") + kLockFailure + "\r\n" + kHungUp);
  EXPECT_EQ(End(), 0);
  EXPECT_NE(run.door.Output().find("LOCK Error 33 on file " + dir.Path() + "/USER.SL2\n"), std::string::npos)
      << run.door.Output();
  EXPECT_NE(run.door.Output().find(kLockFailure), std::string::npos);
  EXPECT_EQ(Rest(seen_).find("upgraded"), std::string::npos);
  EXPECT_EQ(Users(), usersBefore);
  EXPECT_EQ(dir.Read("exclude.cfg"), "");
  EXPECT_EQ(LogMessages(dir),
            (std::vector<std::string>{"JANE ROE entered TELVER", "JANE ROE FAILED VALIDATION at 0123456789"}));
}

// Another node holds the header lock through the door's start, so the
// caller's record cannot be read: the caller is told that the user file is
// busy, on both screens, and the run ends before the introduction, with no
// modem string, no dial and nothing written but the arrival line.
TEST_F(OtherNodeTest, HeaderLockHeldAtTheStartEndsTheRunBeforeAnyDial) {
  constexpr char kBusy[] = "Sorry, the user file is busy just now; please call this door again in a moment.";
  Make({"--nodes", "2"});
  HeaderLockHolder other(dir.File("USER.SL2"));
  ASSERT_TRUE(other.held());
  Start(Clock::NoWaits);
  Expect(std::string("\r\n\r\n") + kBusy + "\r\n");
  EXPECT_EQ(End(), 0);
  const std::string& console = run.door.Output();
  EXPECT_NE(console.find("LOCK Error 33 on file " + dir.Path() + "/USER.SL2\n"), std::string::npos) << console;
  EXPECT_NE(console.find(kBusy), std::string::npos) << console;
  EXPECT_EQ(Rest(seen_), "");
  for (const char* modem : {"+++", "ATH", "ATD", "Press [RETURN]"})
    EXPECT_EQ(run.caller.Received().find(modem), std::string::npos) << modem;
  EXPECT_EQ(Users(), usersBefore);
  EXPECT_EQ(dir.Read("exclude.cfg"), "");
  EXPECT_EQ(LogMessages(dir), (std::vector<std::string>{" entered TELVER"}));
}

}  // namespace
