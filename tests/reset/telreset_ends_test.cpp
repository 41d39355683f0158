// Every end of telreset that renews nothing says why in one line on
// standard error, beside the console's own report, and keeps exit code 0:
// the run on a sample BBS in a child, on a clock on which the lock's
// waits cost nothing (7 May 1993), with another node's lock where a row
// asks for one.
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bbsdata/sharedfile.h"
#include "platform/sys.h"
#include "reset/reset.h"
#include "reset/startup.h"
#include "tests/support/fast_clock.h"
#include "tests/support/process.h"
#include "util/bytes.h"

namespace {

using test::TempDir;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Another node's hold on the header of USER.SL2: an open file description
// of its own, whose lock shuts out the run's descriptors.
void HoldHeader(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_len = bbsdata::kHeaderSize;
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
}

// The other node takes the header lock just before the run's write-back,
// its third lock request (after the opens of USER.SL2 and ALIAS.SL2).
std::string g_userFile;
int g_locks = 0;
int LockedAtTheWriteBack(int fd, int cmd, struct flock* fl) {
  if (fl->l_type == F_WRLCK && ++g_locks == 3) HoldHeader(g_userFile);
  return platform::sys::Defaults().fcntl_lock(fd, cmd, fl);
}

struct End {
  const char* name;
  std::vector<std::string> sample;  // options of make-sample-bbs after --nodes 2
  enum class Lock { None, Throughout, AtTheWriteBack } lock;
  uint16_t recordSize;  // written into USER.SL2's header; 0xFFFF: as made
  std::string console;  // DIR for the sample's folder
  std::string error;
  bool renewed;
};

TEST(TelresetEndsTest, EachEndHasItsCodeAndItsWords) {
  const End ends[] = {
      // clang-format off
      {"renewed", {"--expiry", "93-05-06"}, End::Lock::None, 0xFFFF, "", "", true},
      {"not expired", {"--expiry", "93-05-07"}, End::Lock::None, 0xFFFF, "", "", false},
      {"record size 0", {"--expiry", "93-05-06"}, End::Lock::None, 0, "",
       "telreset: DIR/USER.SL2 gives a record size of 0 in its header, so no user record can be read: the access of "
       "user 1 is left as it is\n",
       false},
      {"header lock held throughout", {"--expiry", "93-05-06"}, End::Lock::Throughout, 0xFFFF,
       "LOCK Error 33 on file DIR/USER.SL2\n",
       "telreset: the header lock of DIR/USER.SL2 did not clear while the file was opened, so its header was not "
       "read: the access of user 1 is left as it is\n",
       false},
      {"header lock held at the write-back", {"--expiry", "93-05-06"}, End::Lock::AtTheWriteBack, 0xFFFF,
       "LOCK Error 33 on file DIR/USER.SL2\n",
       "telreset: the header lock of DIR/USER.SL2 did not clear: the expired access of user 1 was not renewed\n",
       false},
      // clang-format on
  };
  for (const End& e : ends) {
    SCOPED_TRACE(e.name);
    TempDir dir;
    std::vector<std::string> options = {"--nodes", "2"};
    options.insert(options.end(), e.sample.begin(), e.sample.end());
    ASSERT_EQ(test::MakeSample(dir.path(), options).code, 0);
    g_userFile = dir / "USER.SL2";
    g_locks = 0;
    std::vector<uint8_t> users = test::ReadAll(g_userFile);
    if (e.recordSize != 0xFFFF) {
      util::Store16(users, bbsdata::header::recordSize, e.recordSize);
      ASSERT_TRUE(test::WriteAll(g_userFile, users));
    }

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
      int out = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
      // Its lines are named as the program's.
      program_invocation_short_name = const_cast<char*>("telreset");
      if (e.lock == End::Lock::Throughout) HoldHeader(g_userFile);
      platform::sys::Table t = test::FastClock();
      if (e.lock == End::Lock::AtTheWriteBack) t.fcntl_lock = &LockedAtTheWriteBack;
      platform::sys::ScopedTable seam(t);
      char program[] = "telreset", letter[] = "A";
      char* argv[] = {program, letter, nullptr};
      reset::StartModules();
      reset::RunReset(2, argv);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto withDir = [&](std::string text) {
      for (size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at + 1))
        text.replace(at, 3, dir.path());
      return text;
    };
    std::string console = ReadText(dir / "console.txt");
    // The console's line may come after an empty one, as the host's does.
    EXPECT_EQ(console.substr(console.find_first_not_of("\r\n") == std::string::npos
                                 ? console.size()
                                 : console.find_first_not_of("\r\n")),
              withDir(e.console));
    EXPECT_EQ(ReadText(dir / "stderr.txt"), withDir(e.error));
    EXPECT_EQ(test::ReadAll(g_userFile) != users, e.renewed);
  }
}

}  // namespace
