// Nodes on several machines: the data folder on a shared file system that
// two mounts of it stand for two machines' views of, half the nodes working
// through one, half through the other. TELVER_SHARED_MOUNTS names the two
// mount points ("A:B"); scripts/test-glusterfs brings up a volume, sets it
// and runs these. Without it they are skipped, as nothing here can stand in
// for a second machine's caches.
//
// On a replicated volume the same runs are made again with one brick
// killed part-way and started again, as a machine that fails and comes
// back: TELVER_BRICKS names the brick folders ("1:2:3"), and
// TELVER_BRICK_FAULT and TELVER_REPLICATED_VOLUME the program that kills,
// starts and waits for the heal (tests/machines/brick-fault) and the
// volume. After the heal every brick must hold the same bytes.
// TELVER_CHECK_FAULT=brick-byte proves that comparison by hand: a byte of
// one brick's USER.SL2 is changed behind the volume's back first.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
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

std::string Environment(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  for (size_t from = 0; !s.empty() && from <= s.size();) {
    size_t colon = std::min(s.find(':', from), s.size());
    out.push_back(s.substr(from, colon - from));
    from = colon + 1;
  }
  return out;
}

Mounts FromEnvironment() {
  const std::vector<std::string> m = Split(Environment(kMountsVariable));
  if (m.size() != 2) return {};
  return {m[0], m[1]};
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
  // Its path under the mounts' root.
  std::string Name() const { return std::filesystem::path(a_).filename().string(); }

 private:
  std::string a_, b_;
};

class SeveralMachinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mounts_ = FromEnvironment();
    if (!mounts_.Given())
      GTEST_SKIP() << kMountsVariable
                   << " names no two mounts of one shared folder (A:B); run these with scripts/test-glusterfs"
                      " (as root, with /dev/fuse), which mounts GlusterFS volumes and sets it";
    folder_ = std::make_unique<SharedFolder>(mounts_);
    ASSERT_TRUE(folder_->Made()) << "cannot make a folder on " << mounts_.a;
  }
  std::vector<std::string> Views() const { return folder_->Views(); }
  std::string FolderName() const { return folder_->Name(); }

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
  struct timespec t {
    0, ms * 1'000'000L
  };
  ::nanosleep(&t, nullptr);
}

// A replicated volume's bricks, from the environment, and the program that
// takes one away and brings it back.
class Bricks {
 public:
  Bricks()
      : folders_(Split(Environment("TELVER_BRICKS"))),
        program_(Environment("TELVER_BRICK_FAULT")),
        volume_(Environment("TELVER_REPLICATED_VOLUME")) {}
  bool Given() const { return folders_.size() >= 2 && !program_.empty() && !volume_.empty(); }
  const std::vector<std::string>& Folders() const { return folders_; }
  bool Kill(size_t brick) const { return Do({"kill", folders_[brick]}); }
  bool Start() const { return Do({"start"}); }
  bool Healed() const { return Do({"healed", "120"}); }

 private:
  bool Do(std::vector<std::string> args) const {
    args.insert(args.begin(), volume_);
    test::ChildProcess p;
    if (!p.Start(program_, args, "")) return false;
    const int code = p.Wait(180000);
    std::printf("%s", p.Output().c_str());
    return code == 0;
  }
  std::vector<std::string> folders_;
  std::string program_, volume_;
};

// Waits until `progress` reaches `at`, then kills `brick` and starts it
// again after `downMs`, while the writers go on. Returns what `progress`
// said at the kill and at the start.
std::pair<int, int> KillPartWay(const Bricks& bricks, size_t brick, const std::function<int()>& progress, int at,
                                int downMs = 3000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (progress() < at && std::chrono::steady_clock::now() < deadline) PauseMs(10);
  const int atKill = progress();
  EXPECT_GE(atKill, at) << "the writers did not get that far";
  EXPECT_TRUE(bricks.Kill(brick));
  PauseMs(downMs);
  const int atStart = progress();
  EXPECT_TRUE(bricks.Start());
  std::printf("brick %zu killed at %d, started again at %d\n", brick + 1, atKill, atStart);
  return {atKill, atStart};
}

// Every file under `folder` (a path under the volume's root) the same on
// every brick, byte for byte; the count of files compared.
int CompareBricks(const Bricks& bricks, const std::string& folder) {
  namespace fs = std::filesystem;
  const std::vector<std::string>& b = bricks.Folders();
  const char* checkFault = std::getenv("TELVER_CHECK_FAULT");
  if (checkFault != nullptr && std::string_view(checkFault) == "brick-byte") {
    // A byte of the second brick's copy changed behind the volume's back.
    const std::string path = b[1] + "/" + folder + "/data/USER.SL2";
    sweep::Bytes bytes = sweep::ReadAll(path);
    if (bytes.size() > 12 + 17 + 1) {
      bytes[12 + 17 + 1] ^= 0x20;
      sweep::WriteAll(path, std::string(bytes.begin(), bytes.end()));
      std::printf("changed byte %d of %s\n", 12 + 17 + 1, path.c_str());
    }
  }
  std::map<std::string, int> files;  // relative path, the bricks holding it
  for (const std::string& brick : b) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(brick + "/" + folder, ec))
      if (e.is_regular_file()) ++files[fs::relative(e.path(), brick).string()];
  }
  int compared = 0, logs = 0, lists = 0;
  for (const auto& [file, holders] : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(holders, static_cast<int>(b.size())) << "not on every brick";
    const sweep::Bytes first = sweep::ReadAll(b[0] + "/" + file);
    for (size_t i = 1; i < b.size(); ++i) {
      const sweep::Bytes other = sweep::ReadAll(b[i] + "/" + file);
      size_t at = 0;
      while (at < first.size() && at < other.size() && first[at] == other[at]) ++at;
      EXPECT_TRUE(first == other) << "brick " << i + 1 << " differs from brick 1 at byte " << at << " of "
                                  << first.size() << " and " << other.size();
    }
    ++compared;
    logs += file.ends_with("/telver.log") ? 1 : 0;
    lists += file.ends_with("/exclude.cfg") ? 1 : 0;
  }
  std::printf("%d files compared on %zu bricks (%d telver.log, %d exclude.cfg)\n", compared, b.size(), logs, lists);
  return compared;
}

class SeveralMachinesReplicatedTest : public SeveralMachinesTest {
 protected:
  void SetUp() override {
    SeveralMachinesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!bricks_.Given())
      GTEST_SKIP() << "TELVER_BRICKS, TELVER_BRICK_FAULT and TELVER_REPLICATED_VOLUME name no replicated volume; "
                      "run these with scripts/test-glusterfs (as root, with /dev/fuse), which sets them";
  }
  // After the run: healed, and every brick the same.
  void HealedAndTheSameOnEveryBrick(const char* file) {
    ASSERT_TRUE(bricks_.Healed()) << "heal entries left";
    std::printf("heal entries left: 0\n");
    EXPECT_GT(CompareBricks(bricks_, FolderName()), 0);
    for (const std::string& brick : bricks_.Folders()) {
      SCOPED_TRACE(brick);
      EXPECT_TRUE(std::filesystem::exists(brick + "/" + FolderName() + "/" + file));
    }
  }
  Bricks bricks_;
};

TEST_F(SeveralMachinesTest, SixteenCallbacksAndSixteenRenewalsHalfThroughEachMount) {
  test::TempDir nodes;
  manynodes::Run({nodes.Path()}, Views());
}

// The same run with the nodes' own folders (telver.log and exclude.cfg
// with them) on the volume too, and the first brick killed as the other
// node's long hold ends, when the waiting nodes take the lock one after
// the other and write; started again 6 s later, the run goes on to its end.
TEST_F(SeveralMachinesReplicatedTest, ManyNodesWithABrickKilledWhileTheyWrite) {
  std::vector<std::string> roots, data;
  for (const std::string& v : Views()) {
    roots.push_back(v + "/nodes");
    data.push_back(v + "/data");
  }
  ASSERT_TRUE(std::filesystem::create_directory(roots[0]));
  // Progress: the records renewed or upgraded so far, told by an expiry
  // date other than the one every user starts with (user 1's, which no run
  // changes).
  const std::string userFile = data[0] + "/USER.SL2";
  auto landed = [&] {
    const sweep::Bytes now = sweep::ReadAll(userFile);
    if (now.size() < 12 + manynodes::kRecord * manynodes::kUsers) return 0;
    const sweep::Bytes first = manynodes::RecordOf(now, 1);
    int changed = 0;
    for (int user = 2; user <= manynodes::kUsers; ++user) {
      const sweep::Bytes r = manynodes::RecordOf(now, user);
      changed += std::equal(r.begin() + 215, r.begin() + 218, first.begin() + 215) ? 0 : 1;
    }
    return changed;
  };
  manynodes::Options options;
  options.errorExits = true;
  options.fault = [&] { KillPartWay(bricks_, 0, landed, 2, 6000); };
  const manynodes::Outcome out = manynodes::Run(roots, data, options);
  std::printf("with a brick killed: %d landed, %d refused, %d ended in an error\n", out.landed, out.refused,
              out.failed);
  HealedAndTheSameOnEveryBrick("data/USER.SL2");
}

// The change each writer makes: one more in its own 16-bit field.
size_t g_field = 0;
void Bump(std::span<uint8_t> record) {
  util::Store16(record, g_field, static_cast<uint16_t>(util::Load16(record, g_field) + 1));
}

// Two nodes, one on each machine, change the same user record through the
// programs' own write-back: one its time left, the other its message
// access, each many times under the header lock. With caches that keep a
// read under the lock from seeing the other machine's last write, a write
// carries the old value of the other field back and that change is lost.
// `during` runs while they write, given the count of changes visible.
void LockedUpdatesFromBothMounts(const std::vector<std::string>& views,
                                 const std::function<void(const std::function<int()>&)>& during) {
  constexpr int kUser = 2;
  constexpr int kChanges = 150;
  ASSERT_TRUE(test::MakeSampleBbs(views[0] + "/data", {"--nodes", "2", "--users", "4"}));
  test::TempDir local;
  const size_t fields[2] = {bbsdata::user::timeLeft, bbsdata::user::access + bbsdata::access::messageAccess};
  std::string nodeDirs[2];
  for (int n = 0; n < 2; ++n) {
    nodeDirs[n] = local.File("node" + std::to_string(n + 1));
    ASSERT_TRUE(
        test::MakeSampleBbs(nodeDirs[n], {"--config-only", "--data-path", views[n] + "/data", "--node",
                                          std::to_string(n + 1), "--nodes", "2", "--user", std::to_string(kUser)}));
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
      if (!bbsdata::LoadBbsConfig(bbsdata::kLoadConfig | bbsdata::kLoadNodes) || !bbsdata::OpenUserFiles()) ::_exit(3);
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
  if (during)
    during([&] {
      const sweep::Bytes now = sweep::ReadAll(userFile);
      if (now.size() != before.size()) return 0;
      int seen = 0;
      for (size_t field : fields)
        seen += util::Load16(std::span<const uint8_t>(now).subspan(record), field) -
                util::Load16(std::span<const uint8_t>(before).subspan(record), field);
      return seen;
    });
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

TEST_F(SeveralMachinesTest, LockedUpdatesOfOneRecordFromBothMountsAllLand) { LockedUpdatesFromBothMounts(Views(), {}); }

// The second brick killed after a third of the 300 changes.
TEST_F(SeveralMachinesReplicatedTest, LockedUpdatesWithABrickKilledPartWay) {
  LockedUpdatesFromBothMounts(Views(),
                              [&](const std::function<int()>& changes) { KillPartWay(bricks_, 1, changes, 100); });
  HealedAndTheSameOnEveryBrick("data/USER.SL2");
}

// Nodes on both machines append to one telver.log and one exclude.cfg at
// once, through the door's own appends: every line arrives once and whole.
// `during` runs while they append, given the count of log lines visible.
void LinesAppendedFromBothMounts(const std::vector<std::string>& views,
                                 const std::function<void(const std::function<int()>&)>& during) {
  constexpr int kWriters = 8;  // half on each mount
  constexpr int kLines = 40;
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
  if (during)
    during([&] { return static_cast<int>(sweep::WholeLines(sweep::ReadText(views[0] + "/door/telver.log")).size()); });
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

TEST_F(SeveralMachinesTest, LinesAppendedFromBothMountsStayWhole) { LinesAppendedFromBothMounts(Views(), {}); }

// The third brick killed after a quarter of the 320 log lines.
TEST_F(SeveralMachinesReplicatedTest, AppendsWithABrickKilledPartWay) {
  LinesAppendedFromBothMounts(Views(), [&](const std::function<int()>& lines) { KillPartWay(bricks_, 2, lines, 80); });
  HealedAndTheSameOnEveryBrick("door/telver.log");
}

}  // namespace
