// Nodes on several machines: the data folder on a shared file system that
// two mounts of it stand for two machines' views of, half the nodes working
// through one, half through the other. TELVER_SHARED_MOUNTS names the two
// mount points ("A:B"); scripts/test-glusterfs brings up a volume, sets it
// and runs these. Without it they are skipped, as nothing here can stand in
// for a second machine's caches.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/doorcfg.h"
#include "bbsdata/sharedfile.h"
#include "bbsdata/userfile.h"
#include "door/exclusion.h"
#include "door/run.h"
#include "platform/console.h"
#include "tests/support/many_nodes.h"
#include "util/bytes.h"

namespace {

constexpr const char* kMountsVariable = "TELVER_SHARED_MOUNTS";

// The two mount points of one shared folder, from TELVER_SHARED_MOUNTS.
struct Mounts {
  std::string a, b;
  bool Given() const { return !a.empty() && !b.empty(); }
};

Mounts FromEnvironment() {
  const char* v = std::getenv(kMountsVariable);
  std::string s = v != nullptr ? v : "";
  size_t colon = s.find(':');
  if (colon == std::string::npos) return {};
  return {s.substr(0, colon), s.substr(colon + 1)};
}

// A fresh folder on the shared file system as each mount shows it,
// removed at the end.
class SharedFolder {
 public:
  explicit SharedFolder(const Mounts& m) {
    std::string tmpl = m.a + "/telver-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    a_ = tmpl;
    b_ = m.b + "/" + std::filesystem::path(tmpl).filename().string();
  }
  ~SharedFolder() {
    if (!a_.empty()) test::RemoveTree(a_);
  }
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;
  bool Made() const { return !a_.empty(); }
  // The same folder through each mount.
  std::vector<std::string> Views() const { return {a_, b_}; }

 private:
  std::string a_, b_;
};

class SeveralMachines : public ::testing::Test {
 protected:
  void SetUp() override {
    mounts_ = FromEnvironment();
    if (!mounts_.Given())
      GTEST_SKIP() << kMountsVariable
                   << " names no two mounts of one shared folder (A:B); scripts/test-glusterfs sets it";
    folder_ = std::make_unique<SharedFolder>(mounts_);
    ASSERT_TRUE(folder_->Made()) << "cannot make a folder on " << mounts_.a;
  }
  std::vector<std::string> Views() const { return folder_->Views(); }

 private:
  Mounts mounts_;
  std::unique_ptr<SharedFolder> folder_;
};

// Forked children that start together: each is ready once it has opened
// its files, and all begin when the test says go.
class Gate {
 public:
  Gate() {
    if (::pipe(ready_) != 0 || ::pipe(go_) != 0) ready_[0] = -1;
  }
  // In the child. A child that ends before it is ready closes its end as
  // well, so the parent never waits for it.
  void Ready() {
    ::close(go_[1]);
    (void)!::write(ready_[1], "r", 1);
    ::close(ready_[1]);
    char c;
    (void)!::read(go_[0], &c, 1);
  }
  // In the parent, once every child is forked.
  void Open(int children) {
    ::close(ready_[1]);
    ::close(go_[0]);
    for (int i = 0; i < children; ++i) {
      char c;
      if (::read(ready_[0], &c, 1) != 1) break;
    }
    ::close(go_[1]);
  }

 private:
  int ready_[2]{-1, -1};
  int go_[2]{-1, -1};
};

// The exit codes of the children, in order.
std::vector<int> Reap(const std::vector<pid_t>& pids) {
  std::vector<int> codes;
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return codes;
}

void PauseMs(int ms) {
  struct timespec t {0, ms * 1'000'000L};
  ::nanosleep(&t, nullptr);
}

TEST_F(SeveralMachines, SixteenCallbacksAndSixteenRenewalsHalfThroughEachMount) {
  test::TempDir nodes;
  manynodes::Run(nodes.Path(), Views());
}

// The change each writer makes: one more in its own 16-bit field.
size_t g_field = 0;
bool Bump(std::span<uint8_t> record) {
  util::Store16(record, g_field, static_cast<uint16_t>(util::Load16(record, g_field) + 1));
  return true;
}

// Two nodes, one on each machine, change the same user record through the
// programs' own write-back: one its time left, the other its message
// access, each many times under the header lock. With caches that keep a
// read under the lock from seeing the other machine's last write, a write
// carries the old value of the other field back and that change is lost.
TEST_F(SeveralMachines, LockedUpdatesOfOneRecordFromBothMountsAllLand) {
  constexpr int kUser = 2;
  constexpr int kChanges = 150;
  const std::vector<std::string> views = Views();
  ASSERT_TRUE(test::MakeSampleBbs(views[0] + "/data", {"--nodes", "2", "--users", "4"}));
  test::TempDir local;
  const size_t fields[2] = {bbsdata::user::timeLeft, bbsdata::user::access + bbsdata::access::messageAccess};
  std::string nodeDirs[2];
  for (int n = 0; n < 2; ++n) {
    nodeDirs[n] = local.File("node" + std::to_string(n + 1));
    ASSERT_TRUE(test::MakeSampleBbs(nodeDirs[n], {"--config-only", "--data-path", views[n] + "/data", "--node",
                                                  std::to_string(n + 1), "--nodes", "2", "--user",
                                                  std::to_string(kUser)}));
  }
  const std::string userFile = views[0] + "/data/USER.SL2";
  const sweep::Bytes before = sweep::ReadAll(userFile);
  const size_t record = util::Load32(before, 4) + util::Load16(before, 2) * (kUser - 1);

  Gate gate;
  std::vector<pid_t> pids;
  for (int n = 0; n < 2; ++n) {
    pid_t pid = ::fork();
    if (pid == 0) {
      platform::console::Startup();
      bbsdata::SharedFileStartup();
      bbsdata::BbsConfigStartup();
      bbsdata::UserFilesStartup();
      bbsdata::ConfigDirectory = nodeDirs[n] + "/";
      // Conflicts are retried every tick rather than every half second, so
      // the two take turns often; a run of refusals only costs time.
      bbsdata::RetryWaitTicks = 1;
      if (!bbsdata::LoadBbsConfig(bbsdata::kLoadConfig | bbsdata::kLoadNodes) || !bbsdata::OpenUserFiles())
        ::_exit(3);
      bbsdata::ReadUser(bbsdata::CurrentUser, kUser);
      g_field = fields[n];
      gate.Ready();
      int landed = 0;
      while (landed < kChanges) {
        if (bbsdata::RewriteUser(kUser, Bump)) ++landed;
        PauseMs(1 + (landed * 7 + n) % 3);
      }
      bbsdata::CloseUserFiles();
      bbsdata::CloseBbsFiles();
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  gate.Open(2);
  EXPECT_EQ(Reap(pids), (std::vector<int>{0, 0}));

  // Through both mounts: what each machine sees at the end.
  for (const std::string& view : views) {
    SCOPED_TRACE(view);
    const sweep::Bytes after = sweep::ReadAll(view + "/data/USER.SL2");
    ASSERT_EQ(after.size(), before.size());
    sweep::Bytes expected = before;
    std::span<uint8_t> rec = std::span<uint8_t>(expected).subspan(record);
    for (int n = 0; n < 2; ++n) {
      const int present = util::Load16(std::span<const uint8_t>(after).subspan(record), fields[n]) -
                          util::Load16(rec, fields[n]);
      EXPECT_EQ(present, kChanges) << "the node on " << views[static_cast<size_t>(n)] << " made " << kChanges
                                   << " changes at offset " << fields[n] << "; " << present << " are there";
      util::Store16(rec, fields[n], static_cast<uint16_t>(util::Load16(rec, fields[n]) + kChanges));
      std::printf("seen through %s: %d of the %d changes of the node on %s\n", view.c_str(), present, kChanges,
                  views[static_cast<size_t>(n)].c_str());
    }
    EXPECT_TRUE(after == expected) << "bytes other than the two fields changed";
  }
  EXPECT_TRUE(bbstest::HeaderRangeFree(userFile));
}

// Nodes on both machines append to one telver.log and one exclude.cfg at
// once, through the door's own appends: every line arrives once and whole.
TEST_F(SeveralMachines, LinesAppendedFromBothMountsStayWhole) {
  constexpr int kWriters = 8;  // half on each mount
  constexpr int kLines = 40;
  const std::vector<std::string> views = Views();
  ASSERT_TRUE(std::filesystem::create_directory(views[0] + "/door"));
  sweep::WriteAll(views[0] + "/door/exclude.cfg", "1\r\n");

  Gate gate;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir((views[static_cast<size_t>(w % 2)] + "/door").c_str()) != 0) ::_exit(3);
      platform::console::Startup();
      bbsdata::BbsConfigStartup();
      bbsdata::DoorConfig.excludeValidated = true;
      gate.Ready();
      for (int i = 0; i < kLines; ++i) {
        bbsdata::LogLine("NODE " + std::to_string(w) + " LINE " + std::to_string(i));
        door::DialNumber = std::string_view(std::to_string(w * 1000 + 100 + i));
        door::AppendExclusion();
      }
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  gate.Open(kWriters);
  EXPECT_EQ(Reap(pids), std::vector<int>(kWriters, 0));

  for (const std::string& view : views) {
    SCOPED_TRACE(view);
    std::map<std::string, int> log, excluded;
    for (const std::string& line : sweep::WholeLines(sweep::ReadText(view + "/door/telver.log")))
      ++log[sweep::LogMessage(line)];
    for (const std::string& line : sweep::WholeLines(sweep::ReadText(view + "/door/exclude.cfg"))) ++excluded[line];
    std::map<std::string, int> wantLog, wantExcluded{{"1", 1}};
    for (int w = 0; w < kWriters; ++w)
      for (int i = 0; i < kLines; ++i) {
        ++wantLog["NODE " + std::to_string(w) + " LINE " + std::to_string(i)];
        ++wantExcluded[std::to_string(w * 1000 + 100 + i)];
      }
    EXPECT_EQ(log, wantLog);
    EXPECT_EQ(excluded, wantExcluded);
  }
}

}  // namespace
