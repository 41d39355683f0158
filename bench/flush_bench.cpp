// What the flushes add to a validation: the door's whole write step, as
// UpgradeAccess and the log line after it make it (the list checked again
// and extended under its lock, the record raised under the header lock, the
// VALIDATED line), timed on a sample BBS of two nodes with every flush
// reaching the disk, and again with the flushes made to do nothing. The
// folder is made in TMPDIR (default /tmp), so the same run measures a
// mounted volume: TMPDIR=/mnt/volume build/bin/flush_bench. Prints a
// Markdown section for bench/RESULTS.md.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/doorcfg.h"
#include "bbsdata/sharedfile.h"
#include "bbsdata/userfile.h"
#include "door/run.h"
#include "door/upgrade.h"
#include "host/tickdelay.h"
#include "platform/mounts.h"
#include "platform/sys.h"
#include "tests/support/process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 10;
constexpr int kPerRound = 20;

int Flushes = 0;
int CountedFsync(int fd) {
  ++Flushes;
  return ::fsync(fd);
}
int NoFsync(int) {
  ++Flushes;
  return 0;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// One validation's writes; the list emptied first, untimed, so that every
// round checks a list of the same length.
double Validation(int n) {
  if (truncate("exclude.cfg", 0) != 0) std::exit(1);
  char number[16];
  std::snprintf(number, sizeof number, "555%04d", n % 10000);
  door::DialNumber = number;
  auto t0 = Clock::now();
  door::UpgradeAccess();
  bbsdata::LogLine("JANE ROE VALIDATED at 012-345-6789");
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  test::TempDir bbs;
  if (bbs.Path().empty() || !test::MakeSampleBbs(bbs.Path(), {"--nodes", "2"})) {
    std::fprintf(stderr, "cannot make a sample BBS in TMPDIR\n");
    return 1;
  }
  if (chdir(bbs.Path().c_str()) != 0) return 1;
  host::TickDelayStartup();
  bbsdata::SharedFileStartup();
  bbsdata::BbsConfigStartup();
  bbsdata::UserFilesStartup();
  if (!bbsdata::LoadBbsConfig(bbsdata::kLoadConfig | bbsdata::kLoadNodes) || !bbsdata::OpenUserFiles()) return 1;
  bbsdata::ReadUser(bbsdata::CurrentUser, bbsdata::UserNumber());
  bbsdata::ReadDoorConfig();
  // Each round's number a new one of its own: no whole form to refuse it.
  bbsdata::DoorConfig.areaCode.Clear();

  platform::sys::Table flushing = platform::sys::Current();
  flushing.fsync = CountedFsync;
  platform::sys::Table skipping = platform::sys::Current();
  skipping.fsync = NoFsync;
  std::vector<double> with, without;
  int n = 0, flushesWith = 0;
  Validation(n++);  // the log created, the files in the cache
  // Alternating rounds, so that the machine's load falls on both alike.
  for (int round = 0; round < kRounds; ++round) {
    {
      platform::sys::ScopedTable table(flushing);
      Flushes = 0;
      for (int i = 0; i < kPerRound; ++i) with.push_back(Validation(n++));
      flushesWith += Flushes;
    }
    platform::sys::ScopedTable table(skipping);
    for (int i = 0; i < kPerRound; ++i) without.push_back(Validation(n++));
  }

  platform::Mount m;
  std::string where = platform::MountOf(bbs.Path(), m) ? m.type + " (" + m.source + " on " + m.point + ")" : "?";
  const double perValidation = static_cast<double>(flushesWith) / (kRounds * kPerRound);
  std::printf("### What the flushes add to a validation (`flush_bench`)\n\n");
  std::printf(
      "The door's write step of one validation (the list checked again and\n"
      "extended under its lock, the record raised under the header lock, the\n"
      "VALIDATED line) on a sample BBS of two nodes in %s, %d validations\n"
      "each way, in alternating rounds; %.1f flushes a validation.\n\n",
      where.c_str(), kRounds * kPerRound, perValidation);
  std::printf("| flushes | median | 90th percentile | worst |\n| --- | ---: | ---: | ---: |\n");
  std::printf("| to the disk | %.2f ms | %.2f ms | %.2f ms |\n", Percentile(with, 0.5), Percentile(with, 0.9),
              Percentile(with, 1.0));
  std::printf("| none | %.2f ms | %.2f ms | %.2f ms |\n", Percentile(without, 0.5), Percentile(without, 0.9),
              Percentile(without, 1.0));
  std::printf("\nAdded by the flushes: %.2f ms at the median, %.2f ms a flush.\n\n",
              Percentile(with, 0.5) - Percentile(without, 0.5),
              (Percentile(with, 0.5) - Percentile(without, 0.5)) / perValidation);
  bbsdata::CloseUserFiles();
  bbsdata::CloseBbsFiles();
  return 0;
}
