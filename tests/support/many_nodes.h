// Many nodes at once on one data folder of 32 nodes: 16 telver runs as real
// processes on simulated telnet lines whose callers' modems answer by
// themselves, and 16 telreset runs for users whose access has expired,
// each node with its own folder and CONFIG.SL2, while another process takes
// the header lock of USER.SL2, once for longer than a node waits for it and
// then for a second now and then. The data folder may be seen through
// several paths (one mount of a shared file system per machine): the nodes
// take them in turn. What is checked holds whatever the speed: every change
// that landed is right and on its own record, a run that could not take
// the lock says so and leaves its record as it was, no other record
// changes, the records changed are the runs that say they landed, and
// nothing changes USER.SL2 while the other node holds the lock. How many
// runs get the lock in time is timing and only reported.
//
// TELVER_CHECK_FAULT=unlocked-write proves that last check by hand: one
// more node then writes a record of its own through the programs' write-back
// with the lock made to succeed without locking, while the other node holds
// it, and the run must fail.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/sharedfile.h"
#include "bbsdata/userfile.h"
#include "host/today.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "tests/bbsdata/fixtures.h"
#include "tests/support/telver_session.h"
#include "tests/support/whole_run.h"
#include "util/bytes.h"
#include "util/dates.h"

namespace manynodes {

using sweep::Bytes;

constexpr int kNodes = 32;
constexpr int kUsers = 40;
constexpr int kRuns = 16;
constexpr int kFirstCaller = 5;                      // telver's users 5 to 20
constexpr int kFirstExpired = kFirstCaller + kRuns;  // telreset's users 21 to 36
constexpr size_t kRecord = 256;

inline std::string Name(int user) { return "USER " + std::to_string(user); }
inline std::string Phone(int user) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "020-555-%04d", user);
  return buf;
}
inline std::string Digits(const std::string& phone) {
  std::string out;
  for (char c : phone)
    if (c >= '0' && c <= '9') out += c;
  return out;
}
// What a validation of `user` lists in exclude.cfg: form 3 in the board's
// own area code, listed as the whole number.
inline std::string Listed(int user) { return "1" + Digits(Phone(user)) + "\r\n"; }

// Another node: it holds the header range of USER.SL2 first for longer
// than the 46 attempts of about half a second that a node gives the lock,
// then for a second at a time with short pauses, until the test closes the
// pipe. At the start and at the end of each hold it reads the whole file:
// a change between the two is a write made while it held the lock. The
// constructor returns once the first hold is taken.
class LockTaker {
 public:
  struct Holds {
    int taken = -1;
    int broken = 0;  // holds during which the file changed
  };

  LockTaker(const std::string& path, int firstHoldMs) {
    int stop[2], held[2];
    if (::pipe(stop) != 0 || ::pipe(held) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(stop[1]);
      ::close(held[0]);
      int fd = ::open(path.c_str(), O_RDWR);
      Holds h{0, 0};
      for (int ms = firstHoldMs;; ms = 1000) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_len = 12;
        // Asked without waiting, as every node asks: on a replicated
        // GlusterFS volume a request waiting in the file system can hold up
        // the holder's writes for tens of seconds.
        bool locked = false;
        while (!(locked = ::fcntl(fd, F_OFD_SETLK, &fl) == 0) && !Pause(stop[0], 5)) {
        }
        if (locked && ++h.taken == 1) (void)!::write(held[1], "h", 1);
        const Bytes atStart = locked ? Contents(fd) : Bytes{};
        bool stopped = Pause(stop[0], ms);
        if (locked && Contents(fd) != atStart) ++h.broken;
        fl.l_type = F_UNLCK;
        ::fcntl(fd, F_OFD_SETLK, &fl);
        if (stopped || Pause(stop[0], 300)) break;
      }
      (void)!::write(held[1], &h, sizeof h);
      ::_exit(0);
    }
    ::close(stop[0]);
    ::close(held[1]);
    stop_ = stop[1];
    held_ = held[0];
    char c;
    (void)!::read(held_, &c, 1);
  }
  Holds Stop() {
    ::close(stop_);
    Holds h;
    if (::read(held_, &h, sizeof h) != static_cast<ssize_t>(sizeof h)) h = Holds{};
    ::close(held_);
    ::waitpid(pid_, nullptr, 0);
    return h;
  }

 private:
  // Waits `ms`; true when the test asked to stop meanwhile.
  static bool Pause(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  static Bytes Contents(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    Bytes b(static_cast<size_t>(st.st_size));
    return ::pread(fd, b.data(), b.size(), 0) == static_cast<ssize_t>(b.size()) ? b : Bytes{};
  }
  pid_t pid_ = -1;
  int stop_ = -1;
  int held_ = -1;
};

// The fault of TELVER_CHECK_FAULT=unlocked-write: a node whose lock calls
// all succeed without locking writes one change to `user` through the
// programs' write-back, `afterMs` into the other node's long hold.
inline pid_t WriteWithoutTheLock(const std::string& nodeDir, int user, int afterMs) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::usleep(static_cast<useconds_t>(afterMs) * 1000);
  platform::sys::Table t = platform::sys::Current();
  t.fcntl_lock = [](int, int, struct flock*) { return 0; };
  platform::sys::ScopedTable noLocks(t);
  platform::console::Startup();
  bbsdata::SharedFileStartup();
  bbsdata::BbsConfigStartup();
  bbsdata::UserFilesStartup();
  bbsdata::ConfigDirectory = nodeDir + "/";
  if (!bbsdata::LoadBbsConfig(bbsdata::kLoadConfig | bbsdata::kLoadNodes) || !bbsdata::OpenUserFiles()) ::_exit(3);
  const bool wrote = bbsdata::RewriteUser(user, [](std::span<uint8_t> record) { ++record[218]; });
  bbsdata::CloseUserFiles();
  ::_exit(wrote ? 0 : 4);
}

struct CallerRun {
  int user = 0;
  int exitCode = -1;
  bool reachedPassword = false;
  std::string received;  // what the caller's screen got
  std::string console;   // the node's local screen
};

// The callers wait at the introduction until every door has read its
// caller's record.
struct StartLine {
  std::atomic<int> waiting{0};
  std::atomic<bool> go{false};
};

// One caller's whole call, as a person at a terminal would make it.
inline void Call(const std::string& dir, CallerRun& run, StartLine& line) {
  test::TelverSession s;
  if (!s.Start(dir, {}, "telnet:127.0.0.1:0,autoanswer") || !s.ConnectCaller()) {
    ++line.waiting;
    return;
  }
  bool atIntro = s.caller.WaitFor("Press [RETURN]", 30000);
  ++line.waiting;
  while (atIntro && !line.go) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const struct {
    const char* prompt;
    std::string keys;
  } steps[] = {
      {"Press [RETURN]", "\r"},
      {"(C)ontinue, (E)dit #, (Q)uit: ", "c"},
      {"Choose (1-3): ", "3"},
      {"(C)ontinue or (Q)uit: ", "c"},
      {"Please enter your Password: ", "PASS" + std::to_string(run.user) + "\r"},
  };
  size_t from = 0;
  for (const auto& step : steps) {
    if (!s.caller.WaitFor(step.prompt, 30000, from)) break;
    from = s.caller.Received().find(step.prompt, from) + std::string_view(step.prompt).size();
    s.caller.Type(step.keys);
    run.reachedPassword = std::string_view(step.prompt).starts_with("Please");
  }
  run.exitCode = s.door.Wait(40000);
  s.caller.WaitClosed(5000);
  run.received = s.caller.Received();
  run.console = s.door.Output();
}

struct ResetRun {
  int user = 0;
  int exitCode = -1;
  std::string console;
};

inline Bytes RecordOf(const Bytes& users, int user) {
  auto at = users.begin() + static_cast<std::ptrdiff_t>(12 + kRecord * static_cast<size_t>(user - 1));
  return Bytes(at, at + static_cast<std::ptrdiff_t>(kRecord));
}

inline std::vector<std::string> LogOf(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& line : sweep::WholeLines(sweep::ReadText(dir + "/telver.log")))
    out.push_back(sweep::LogMessage(line));
  return out;
}

struct Outcome {
  int landed = 0;
  int refused = 0;  // could not take the lock
  int failed = 0;   // ended through an error exit (Options::errorExits)
  int holds = 0;    // of the other node
};

struct Options {
  // Called in a thread of its own as the other node's long hold ends, while
  // the nodes waiting for the lock take it and write; the run goes on
  // meanwhile and ends once it has returned.
  std::function<void()> fault;
  // A run may also end through a READ, WRITE or run-time error, which must
  // have written nothing (a fault can give these).
  bool errorExits = false;
};

// The whole run. `roots` take the nodes' own folders and `views` are the
// data folder, each as each machine sees it (one path, or one per mount of
// the same shared folder). Node n has its folder in roots[n % roots.size()]
// and stores views[n % views.size()] as its data path; the other node locks
// through views[0].
inline Outcome Run(const std::vector<std::string>& roots, const std::vector<std::string>& views,
                   const Options& options = {}) {
  Outcome out;
  // The reports name the file by the data path stored in CONFIG.SL2.
  std::vector<std::string> dataPaths;
  for (const std::string& v : views) dataPaths.push_back(std::filesystem::weakly_canonical(v).string());
  const std::string& data = dataPaths[0];
  const bool made = test::MakeSampleBbs(data, {"--nodes", std::to_string(kNodes), "--users", std::to_string(kUsers),
                                               "--expiry", "01-01-02", "--ansi", "0"});
  EXPECT_TRUE(made) << "no sample BBS in " << data;
  if (!made) return out;
  // Each node's folder: its CONFIG.SL2 naming the node, its caller and its
  // machine's view of the data folder, and the door's files.
  std::vector<std::string> userFiles(kNodes + 1);
  auto nodeDir = [&](int node, int user) {
    std::string dir = roots[static_cast<size_t>(node) % roots.size()] + "/node" + std::to_string(node);
    const std::string& view = dataPaths[static_cast<size_t>(node) % dataPaths.size()];
    userFiles[static_cast<size_t>(node)] = view + "/USER.SL2";
    EXPECT_TRUE(test::MakeSampleBbs(dir, {"--config-only", "--data-path", view, "--node", std::to_string(node),
                                          "--nodes", std::to_string(kNodes), "--user", std::to_string(user), "--ansi",
                                          "0", "--area-code", "020"}));
    return dir;
  };
  std::vector<std::string> callerDirs, resetDirs;
  for (int i = 0; i < kRuns; ++i) callerDirs.push_back(nodeDir(1 + i, kFirstCaller + i));
  for (int i = 0; i < kRuns; ++i) resetDirs.push_back(nodeDir(1 + kRuns + i, kFirstExpired + i));
  if (::testing::Test::HasFailure()) return out;
  const std::string userFile = data + "/USER.SL2";
  const Bytes before = sweep::ReadAll(userFile);
  const Bytes config = sweep::ReadAll(callerDirs[0] + "/CONFIG.SL2");
  const std::string alias = sweep::ReadText(data + "/ALIAS.SL2");
  const std::string nodes = sweep::ReadText(data + "/NODES.SL2");
  const util::PackedDate earlyA = host::ComputeExpiryDate(util::LoadI16(config, 1154 + 39 * 1));
  const util::PackedDate earlyB = host::ComputeExpiryDate(util::LoadI16(config, 1154 + 39 * 2));
  const auto started = std::chrono::steady_clock::now();

  // Every door opens USER.SL2 and reads its caller's record; then the
  // other node's long hold begins. Half the renewals start inside it, the
  // callbacks reach their write-back during it, the other renewals come
  // after it, one every half second, among the short holds.
  constexpr int kLongHoldMs = 24000;
  std::vector<CallerRun> calls(kRuns);
  std::vector<ResetRun> resets(kRuns);
  std::vector<std::thread> threads;
  StartLine line;
  for (int i = 0; i < kRuns; ++i) {
    calls[i].user = kFirstCaller + i;
    threads.emplace_back(Call, callerDirs[i], std::ref(calls[i]), std::ref(line));
  }
  while (line.waiting < kRuns) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  LockTaker otherNode(userFile, kLongHoldMs);
  line.go = true;
  if (options.fault)
    threads.emplace_back([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(kLongHoldMs));
      options.fault();
    });
  // A user no run changes.
  constexpr int kUnlockedWriter = 2;
  const char* checkFault = std::getenv("TELVER_CHECK_FAULT");
  const pid_t unlockedWriter = checkFault != nullptr && std::string_view(checkFault) == "unlocked-write"
                                   ? WriteWithoutTheLock(callerDirs[0], kUnlockedWriter, kLongHoldMs / 2)
                                   : -1;
  for (int i = 0; i < kRuns; ++i) {
    resets[i].user = kFirstExpired + i;
    const int startMs = i < kRuns / 2 ? 100 * i : kLongHoldMs + 1000 + 500 * (i - kRuns / 2);
    threads.emplace_back([&, i, startMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(startMs));
      test::ChildProcess p;
      if (!p.Start(test::BinPath("telreset"), {"B"}, resetDirs[i])) return;
      p.CloseInput();
      resets[i].exitCode = p.Wait(40000);
      resets[i].console = p.Output();
    });
  }
  for (std::thread& t : threads) t.join();
  if (unlockedWriter > 0) ::waitpid(unlockedWriter, nullptr, 0);
  const LockTaker::Holds holds = otherNode.Stop();
  out.holds = holds.taken;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%d runs in %.1f s; the other node held the lock %d times\n", 2 * kRuns, seconds, out.holds);
  // The long hold was taken: the other node really stood in the way.
  EXPECT_GE(out.holds, 1);
  EXPECT_EQ(holds.broken, 0) << "USER.SL2 changed while the other node held the header lock, in " << holds.broken
                             << " of its " << holds.taken << " holds";

  const util::PackedDate lateA = host::ComputeExpiryDate(util::LoadI16(config, 1154 + 39 * 1));
  const util::PackedDate lateB = host::ComputeExpiryDate(util::LoadI16(config, 1154 + 39 * 2));
  const Bytes after = sweep::ReadAll(userFile);
  EXPECT_EQ(after.size(), before.size());
  if (after.size() != before.size()) return out;
  Bytes expected = before;

  // A run that ended through an error exit raised no access: its record
  // stays as it was (the whole file is compared below) and it logged no
  // validation. Its number may be listed, as the list is written first.
  auto endedInError = [&](int exitCode, const std::string& console) {
    if (!options.errorExits || exitCode == 0) return false;
    std::string report;
    for (const char* kind : {"READ Error", "WRITE Error", "Runtime error"})
      if (size_t at = console.find(kind); report.empty() && at != std::string::npos)
        report = console.substr(at, console.find_first_of("\r\n", at) - at);
    EXPECT_FALSE(report.empty()) << "exit code " << exitCode << " without an error report of the programs: " << console;
    std::printf("a run ended with exit code %d: %s\n", exitCode, report.c_str());
    ++out.failed;
    return true;
  };
  for (const CallerRun& run : calls) {
    SCOPED_TRACE(Name(run.user));
    const int node = 1 + run.user - kFirstCaller;
    const std::string dir = callerDirs[static_cast<size_t>(node - 1)];
    if (endedInError(run.exitCode, run.console)) {
      for (const std::string& logged : LogOf(dir)) EXPECT_EQ(logged.find(" VALIDATED at "), std::string::npos);
      const std::string listed = sweep::ReadText(dir + "/exclude.cfg");
      EXPECT_TRUE(listed.empty() || listed == Listed(run.user)) << listed;
      continue;
    }
    EXPECT_EQ(run.exitCode, 0) << run.console;
    EXPECT_TRUE(run.reachedPassword) << run.received;
    const bool refused = run.console.find("LOCK Error 33 on file " + userFiles[static_cast<size_t>(node)]) !=
                         std::string::npos;
    if (refused) {
      ++out.refused;
      EXPECT_NE(run.received.find("Sorry, your access could not be updated just now; please call again later."),
                std::string::npos);
      EXPECT_EQ(LogOf(dir),
                (std::vector<std::string>{Name(run.user) + " entered TELVER",
                                          Name(run.user) + " FAILED VALIDATION at " + Digits(Phone(run.user))}));
      EXPECT_EQ(sweep::ReadText(dir + "/exclude.cfg"), "");
      continue;
    }
    ++out.landed;
    Bytes withEarly = expected, withLate = expected;
    sweep::Apply(withEarly, config, run.user, 1, earlyA, Phone(run.user).c_str());
    sweep::Apply(withLate, config, run.user, 1, lateA, Phone(run.user).c_str());
    const Bytes got = RecordOf(after, run.user);
    EXPECT_TRUE(got == RecordOf(withEarly, run.user) || got == RecordOf(withLate, run.user)) << "not upgraded";
    expected = got == RecordOf(withEarly, run.user) ? withEarly : withLate;
    EXPECT_EQ(LogOf(dir), (std::vector<std::string>{Name(run.user) + " entered TELVER",
                                                    Name(run.user) + " VALIDATED at " + Phone(run.user)}));
    EXPECT_EQ(sweep::ReadText(dir + "/exclude.cfg"), Listed(run.user));
  }
  for (const ResetRun& run : resets) {
    SCOPED_TRACE(Name(run.user));
    if (endedInError(run.exitCode, run.console)) continue;
    EXPECT_EQ(run.exitCode, 0) << run.console;
    const int node = 1 + kRuns + run.user - kFirstExpired;
    const bool refused = run.console.find("LOCK Error 33 on file " + userFiles[static_cast<size_t>(node)]) !=
                         std::string::npos;
    // telreset prints nothing but a failure.
    EXPECT_TRUE(run.console.empty() || refused) << run.console;
    if (refused) {
      ++out.refused;
      continue;
    }
    ++out.landed;
    Bytes withEarly = expected, withLate = expected;
    sweep::Apply(withEarly, config, run.user, 2, earlyB, nullptr);
    sweep::Apply(withLate, config, run.user, 2, lateB, nullptr);
    const Bytes got = RecordOf(after, run.user);
    EXPECT_TRUE(got == RecordOf(withEarly, run.user) || got == RecordOf(withLate, run.user)) << "not renewed";
    expected = got == RecordOf(withEarly, run.user) ? withEarly : withLate;
  }
  // Every record of a run that could not lock, every other user and the
  // header are as they were.
  EXPECT_TRUE(after == expected) << "a record the runs did not mean to write changed";
  int changed = 0;
  for (int user = 1; user <= kUsers; ++user) changed += RecordOf(after, user) != RecordOf(before, user) ? 1 : 0;
  EXPECT_EQ(changed, out.landed) << "the records changed are not the runs that landed";
  EXPECT_EQ(out.landed + out.refused + out.failed, 2 * kRuns);
  EXPECT_EQ(sweep::ReadText(data + "/ALIAS.SL2"), alias);
  EXPECT_EQ(sweep::ReadText(data + "/NODES.SL2"), nodes);
  EXPECT_TRUE(bbstest::HeaderRangeFree(userFile));
  std::printf("many nodes: %d changes landed, %d runs could not lock, %d ended in an error; %d records checked\n",
              out.landed, out.refused, out.failed, kUsers);
  return out;
}

}  // namespace manynodes
