// Header lock cycles on a shared USER.SL2: each of 1, 4 or 16 processes
// locks the header (LockHeader), writes its own record and unlocks, as fast
// as it can, against the same cycle made of raw open-file-description locks
// that wait in the kernel (F_OFD_SETLKW, pwrite, unlock). The door's lock
// does not wait in the kernel: a refused attempt waits its retry ticks, as
// the host's protocol says. Prints a Markdown section for bench/RESULTS.md.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bbsdata/sharedfile.h"
#include "host/tickdelay.h"
#include "platform/files.h"
#include "tests/support/temp_folder.h"
#include "util/bytes.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kRecordSize = 256;
constexpr double kSeconds = 2.0;

void MakeUserFile(const std::string& path, int records) {
  std::vector<uint8_t> bytes(12 + static_cast<size_t>(records) * kRecordSize, 0);
  util::Store16(bytes, 2, kRecordSize);
  util::Store32(bytes, 4, 12);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The door's cycle, in a child; returns the cycles made.
long DoorCycles(const std::string& path, int record) {
  bbsdata::SharedFileStartup();
  bbsdata::Multinode = true;
  host::TickDelayStartup();
  bbsdata::SharedFile f;
  f.path = path;
  if (!bbsdata::OpenSharedFile(f)) return -1;
  uint8_t rec[kRecordSize] = {};
  long n = 0;
  auto end = Clock::now() + std::chrono::duration<double>(kSeconds);
  while (Clock::now() < end) {
    if (!bbsdata::LockHeader(f)) continue;
    rec[0] = static_cast<uint8_t>(n);
    bbsdata::WriteRecord(f, record, rec);
    bbsdata::UnlockHeader(f);
    ++n;
  }
  bbsdata::CloseSharedFile(f);
  return n;
}

int RawLock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 12;
  return fcntl(fd, F_OFD_SETLKW, &fl);
}

long RawCycles(const std::string& path, int record) {
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return -1;
  uint8_t rec[kRecordSize] = {};
  long n = 0;
  off_t at = 12 + static_cast<off_t>(record - 1) * kRecordSize;
  auto end = Clock::now() + std::chrono::duration<double>(kSeconds);
  while (Clock::now() < end) {
    if (RawLock(fd, F_WRLCK) != 0) continue;
    rec[0] = static_cast<uint8_t>(n);
    if (pwrite(fd, rec, kRecordSize, at) != kRecordSize) return -1;
    RawLock(fd, F_UNLCK);
    ++n;
  }
  close(fd);
  return n;
}

struct Rate {
  double total = -1;   // cycles a second of all processes
  double fewest = -1;  // of the process that made the fewest
};

// `processes` processes together, each on its own record.
Rate Run(const std::string& path, int processes, bool raw) {
  std::vector<int> pipes;
  std::vector<pid_t> pids;
  for (int p = 0; p < processes; ++p) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      long n = raw ? RawCycles(path, p + 1) : DoorCycles(path, p + 1);
      (void)!write(fds[1], &n, sizeof n);
      _exit(0);
    }
    close(fds[1]);
    pipes.push_back(fds[0]);
    pids.push_back(pid);
  }
  long total = 0, fewest = -1;
  bool ok = true;
  for (size_t i = 0; i < pipes.size(); ++i) {
    long n = 0;
    if (read(pipes[i], &n, sizeof n) != sizeof n || n < 0) ok = false;
    total += n;
    if (fewest < 0 || n < fewest) fewest = n;
    close(pipes[i]);
    waitpid(pids[i], nullptr, 0);
  }
  if (!ok) return {};
  return {static_cast<double>(total) / kSeconds, static_cast<double>(fewest) / kSeconds};
}

}  // namespace

int main() {
  const std::string folder = test::MakeTempFolder("lock-bench");
  if (folder.empty()) return 1;
  const std::string path = folder + "/USER.SL2";
  MakeUserFile(path, 16);
  // The console's lines (a LOCK report) would land in the table.
  std::FILE* report = fdopen(dup(1), "w");
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 1);

  std::fprintf(report, "### Header lock cycles (`lock_bench`)\n\n");
  std::fprintf(report, "Each process locks the header of one USER.SL2 (bytes 0-11), writes its own\n");
  std::fprintf(report, "256-byte record and unlocks, for %.0f s; cycles a second of all processes\n", kSeconds);
  std::fprintf(report, "together. The raw cycle is `F_OFD_SETLKW`, `pwrite`, unlock: the kernel\n");
  std::fprintf(report, "queues the waiters. `LockHeader` asks without waiting and, refused, waits\n");
  std::fprintf(report, "its retry time (9 ticks, about half a second) before it asks again, as the\n");
  std::fprintf(report, "host's protocol does; so under contention a refused node sits out.\n\n");
  std::fprintf(report,
               "| processes | LockHeader/WriteRecord/UnlockHeader | raw OFD cycle | ratio | "
               "slowest process, LockHeader | slowest process, raw |\n");
  std::fprintf(report, "| ---: | ---: | ---: | ---: | ---: | ---: |\n");
  for (int processes : {1, 4, 16}) {
    Rate door = Run(path, processes, false);
    Rate raw = Run(path, processes, true);
    std::fprintf(report, "| %d | %.0f /s | %.0f /s | %.2f | %.0f /s | %.0f /s |\n", processes, door.total, raw.total,
                 door.total / raw.total, door.fewest, raw.fewest);
  }
  std::fprintf(report, "\n");
  std::fclose(report);
  std::filesystem::remove_all(folder);
  return 0;
}
