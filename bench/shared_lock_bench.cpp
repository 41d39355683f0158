// The header lock between machines on a shared file system. First, how
// long the lock takes to change hands between two mounts of one volume
// when one node waits for the other: asking again without pause (as fast
// as a node can see the release) and waiting in the file system
// (F_OFD_SETLKW). Then, how many nodes that all want the lock at once (the
// busiest moment of a board) get it within the 46 tries 9 ticks apart the
// host's protocol gives, through the programs' own LockHeader: each node
// locks, reads and writes its record and unlocks, once.
//
// The volumes come from scripts/test-glusterfs --run, which names their
// mounts in TELVER_SHARED_MOUNTS (one brick) and TELVER_REPLICATED_MOUNTS
// (replica 3); a local folder is the yardstick. Prints a Markdown section
// for bench/RESULTS.md.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bbsdata/sharedfile.h"
#include "host/tickdelay.h"
#include "platform/sys.h"
#include "tests/support/temp_folder.h"
#include "util/bytes.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kRecordSize = 256;
constexpr int kRecords = 256;
constexpr int kHandovers = 40;
constexpr int kHoldMs = 20;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void MakeUserFile(const std::string& path) {
  std::vector<uint8_t> bytes(12 + static_cast<size_t>(kRecords) * kRecordSize, 0);
  util::Store16(bytes, 2, kRecordSize);
  util::Store32(bytes, 4, 12);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

int HeaderLock(int fd, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_len = 12;
  return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
}

// Shared by the two processes of a handover run.
struct Turns {
  std::atomic<int> owner;
  std::atomic<int> handovers;
  std::atomic<int64_t> released;
  int64_t took[kHandovers + 2];
  std::atomic<int64_t> longestWrite;  // of the writes made under the lock
};

void WaitFor(const std::atomic<int>& owner, int who) {
  while (owner.load() != who) usleep(200);
}

// One of the two nodes: it holds the lock 20 ms, writes its record and
// releases it, then waits while the other holds it and takes it back.
void Handovers(const std::string& path, int me, bool wait, Turns* t) {
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) _exit(1);
  uint8_t rec[kRecordSize] = {};
  const off_t at = 12 + static_cast<off_t>(me) * kRecordSize;
  if (me == 0) {
    while (HeaderLock(fd, F_WRLCK, true) != 0) {
    }
    t->owner = 0;
  }
  for (;;) {
    if (t->owner.load() == me) {
      usleep(kHoldMs * 1000);
      rec[0]++;
      const int64_t writing = NowNs();
      if (pwrite(fd, rec, kRecordSize, at) != kRecordSize) _exit(1);
      t->released = NowNs();
      int64_t longest = t->longestWrite.load();
      while (t->released - writing > longest &&
             !t->longestWrite.compare_exchange_weak(longest, t->released - writing)) {
      }
      HeaderLock(fd, F_UNLCK, false);
      if (t->handovers.load() >= kHandovers) break;
      while (t->owner.load() == me) usleep(200);
    }
    WaitFor(t->owner, 1 - me);
    while (HeaderLock(fd, F_WRLCK, wait) != 0) {
    }
    const int n = t->handovers++;
    if (n < kHandovers) t->took[n] = NowNs() - t->released.load();
    t->owner = me;
  }
  close(fd);
  _exit(0);
}

struct Spread {
  double median = -1, p90 = -1, worst = -1;
  double longestWrite = -1;
};

Spread Of(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 9 / 10)], v.back()};
}

// kHandovers handovers between a node on `a` and one on `b` (two paths to
// one file).
Spread MeasureHandovers(const std::string& a, const std::string& b, bool wait) {
  void* mem = mmap(nullptr, sizeof(Turns), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return {};
  Turns* t = new (mem) Turns{};
  t->owner = -1;
  pid_t pids[2];
  for (int me = 0; me < 2; ++me) {
    pids[me] = fork();
    if (pids[me] == 0) Handovers(me == 0 ? a : b, me, wait, t);
  }
  bool ok = true;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  std::vector<double> ms;
  for (int i = 0; ok && i < kHandovers; ++i) ms.push_back(static_cast<double>(t->took[i]) / 1e6);
  Spread s = Of(ms);
  s.longestWrite = static_cast<double>(t->longestWrite.load()) / 1e6;
  munmap(mem, sizeof(Turns));
  return s;
}

// What one node reports of its one write-back.
struct Attempt {
  int tries = 0;  // lock requests LockHeader made
  bool locked = false;
  double ms = 0;  // from the start to holding the lock
};

Attempt OneWriteBack(const std::string& path, int record, int gate) {
  bbsdata::SharedFileStartup();
  bbsdata::Multinode = true;
  host::TickDelayStartup();
  bbsdata::SharedFile f;
  f.path = path;
  Attempt a;
  if (!bbsdata::OpenSharedFile(f)) return a;
  char c;
  (void)!read(gate, &c, 1);  // all start when the gate closes
  const auto start = Clock::now();
  const int before = platform::sys::Calls(platform::sys::Call::Lock);
  a.locked = bbsdata::LockHeader(f);
  a.tries = platform::sys::Calls(platform::sys::Call::Lock) - before;
  a.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (a.locked) {
    uint8_t rec[kRecordSize];
    bbsdata::ReadRecord(f, record, rec);
    rec[0]++;
    bbsdata::WriteRecord(f, record, rec);
    bbsdata::UnlockHeader(f);
  }
  bbsdata::CloseSharedFile(f);
  return a;
}

struct Crowd {
  int locked = 0, ranOut = 0, mostTries = 0;
  double lastMs = 0;
};

// `nodes` nodes at once, alternating between the paths.
Crowd MeasureCrowd(const std::vector<std::string>& paths, int nodes) {
  int gate[2];
  if (pipe(gate) != 0) return {};
  std::vector<int> results;
  std::vector<pid_t> pids;
  for (int n = 0; n < nodes; ++n) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      close(fds[0]);
      Attempt a = OneWriteBack(paths[static_cast<size_t>(n) % paths.size()], n + 1, gate[0]);
      (void)!write(fds[1], &a, sizeof a);
      _exit(0);
    }
    close(fds[1]);
    results.push_back(fds[0]);
    pids.push_back(pid);
  }
  close(gate[0]);
  usleep(500 * 1000);  // every node has opened the file
  close(gate[1]);
  Crowd c;
  for (size_t i = 0; i < results.size(); ++i) {
    Attempt a;
    if (read(results[i], &a, sizeof a) == sizeof a) {
      if (a.locked) {
        ++c.locked;
        c.lastMs = std::max(c.lastMs, a.ms);
      } else {
        ++c.ranOut;
      }
      c.mostTries = std::max(c.mostTries, a.tries);
    }
    close(results[i]);
    waitpid(pids[i], nullptr, 0);
  }
  return c;
}

struct Place {
  std::string name;
  std::vector<std::string> views;  // the folder through each mount
};

std::vector<std::string> Views(const char* variable, const std::string& sub) {
  const char* v = std::getenv(variable);
  std::string s = v != nullptr ? v : "";
  size_t colon = s.find(':');
  if (colon == std::string::npos) return {};
  return {s.substr(0, colon) + "/" + sub, s.substr(colon + 1) + "/" + sub};
}

}  // namespace

// `shared_lock_bench handovers` measures only the handovers.
int main(int argc, char** argv) {
  const bool crowds = argc < 2 || std::string(argv[1]) != "handovers";
  const std::string local = test::MakeTempFolder("shared-lock-bench");
  if (local.empty()) return 1;
  const std::string sub = std::filesystem::path(local).filename().string();
  std::vector<Place> places{{"local disk (two descriptors)", {local, local}}};
  if (auto v = Views("TELVER_SHARED_MOUNTS", sub); !v.empty()) places.push_back({"GlusterFS, one brick", v});
  if (auto v = Views("TELVER_REPLICATED_MOUNTS", sub); !v.empty()) places.push_back({"GlusterFS, replica 3", v});
  for (size_t i = 1; i < places.size(); ++i) std::filesystem::create_directory(places[i].views[0]);
  for (Place& p : places)
    for (std::string& v : p.views) v += "/USER.SL2";
  for (const Place& p : places) MakeUserFile(p.views[0]);

  // The LOCK report lines of nodes that run out would land in the table.
  std::FILE* report = fdopen(dup(1), "w");
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 1);

  std::fprintf(report, "### The header lock between machines (`shared_lock_bench`)\n\n");
  std::fprintf(report, "A lock changing hands between a node on each mount (%d handovers, each node\n", kHandovers);
  std::fprintf(report, "holding it %d ms and writing its record): from the release to the other node\n", kHoldMs);
  std::fprintf(report, "holding it, when that node asks again without pause and when it waits in\n");
  std::fprintf(report, "the file system (`F_OFD_SETLKW`); and the longest of the holder's writes of\n");
  std::fprintf(report, "its record (256 bytes) under the lock meanwhile.\n\n");
  std::fprintf(report,
               "| file system | asking again: median | 90th percentile | worst | longest write "
               "| waiting: median | 90th percentile | worst | longest write |\n");
  std::fprintf(report, "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n");
  for (const Place& p : places) {
    const Spread spin = MeasureHandovers(p.views[0], p.views[1], false);
    const Spread wait = MeasureHandovers(p.views[0], p.views[1], true);
    std::fprintf(report, "| %s | %.2f ms | %.2f ms | %.2f ms | %.1f ms | %.2f ms | %.2f ms | %.2f ms | %.1f ms |\n",
                 p.name.c_str(), spin.median, spin.p90, spin.worst, spin.longestWrite, wait.median, wait.p90,
                 wait.worst, wait.longestWrite);
    std::fflush(report);
  }
  if (crowds) {
    std::fprintf(report, "\nNodes that all want the lock at the same moment, half on each mount, each\n");
    std::fprintf(report, "through `LockHeader` (46 tries, 9 ticks apart) reading and writing its own\n");
    std::fprintf(report, "record once: how many got the lock, how many ran out of tries, the most\n");
    std::fprintf(report, "tries a node needed and when the last one held the lock.\n\n");
    std::fprintf(report, "| file system | nodes | got the lock | ran out of tries | most tries | last lock after |\n");
    std::fprintf(report, "| --- | ---: | ---: | ---: | ---: | ---: |\n");
    for (const Place& p : places) {
      for (int nodes : {16, 32, 64, 96, 128, 192, 256}) {
        const Crowd c = MeasureCrowd(p.views, nodes);
        std::fprintf(report, "| %s | %d | %d | %d | %d | %.1f s |\n", p.name.c_str(), nodes, c.locked, c.ranOut,
                     c.mostTries, c.lastMs / 1000);
        std::fflush(report);
        if (c.ranOut > 0) break;  // more nodes only run out more
      }
    }
  }
  std::fprintf(report, "\n");
  std::fclose(report);
  for (size_t i = 1; i < places.size(); ++i)
    std::filesystem::remove_all(std::filesystem::path(places[i].views[0]).parent_path());
  std::filesystem::remove_all(local);
  return 0;
}
