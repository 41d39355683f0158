// What a caller waits for before the door shows anything, and what a door
// costs while the caller sits at a prompt, measured on real telver
// processes on a sample BBS:
//   - start-up: from fork to the first byte of the local screen (local mode,
//     the screen clear of the opening screen), against fork to exit of
//     /bin/true, the bare cost of starting a process;
//   - a waiting caller: telver on the simulated telnet line at its first
//     prompt, its processor time over a wait, as a share of the wait.
// Prints a Markdown section for bench/RESULTS.md.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/telnet_client.h"
#include "tests/support/telver_session.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Fork to the first byte on standard output (or to the end of the output
// when the program writes none), in milliseconds.
double FirstByte(const std::string& program, const std::string& dir) {
  int out[2];
  if (pipe(out) != 0) return -1;
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    unsetenv("HOSTCOMM");
    unsetenv("RADEV");
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char c;
  ssize_t got = read(out[0], &c, 1);
  double ms = Ms(Clock::now() - t0);
  (void)got;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  return ms;
}

// telver on the simulated telnet line; the port is read from the line's
// "Waiting for a caller on 127.0.0.1:PORT" on the local screen.
pid_t StartOnTelnet(const std::string& program, const std::string& dir, int& out, int& port) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("HOSTCOMM", "telnet:127.0.0.1:0", 1);
    unsetenv("RADEV");
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  out = fds[0];
  const std::string marker = "Waiting for a caller on 127.0.0.1:";
  std::string seen;
  char buf[256];
  for (;;) {
    size_t at = seen.find(marker);
    if (at != std::string::npos && seen.find('\n', at) != std::string::npos) break;
    ssize_t n = read(out, buf, sizeof buf);
    if (n <= 0) return pid;
    seen.append(buf, static_cast<size_t>(n));
  }
  port = std::atoi(seen.c_str() + seen.find(marker) + marker.size());
  return pid;
}

// Processor seconds a process has used so far: the scheduler's own count
// in nanoseconds, finer than the 10 ms steps of /proc/PID/stat.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = -1;
  in >> ns;
  return ns / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const double waitSeconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  test::TempDir bbs;
  if (!test::MakeSampleBbs(bbs.Path())) {
    std::fprintf(stderr, "make-sample-bbs failed\n");
    return 1;
  }
  const std::string telver = test::BinPath("telver");

  constexpr int kRuns = 30;
  std::vector<double> door, bare;
  for (int i = 0; i < kRuns; ++i) {
    bare.push_back(FirstByte("/bin/true", bbs.Path()));
    door.push_back(FirstByte(telver, bbs.Path()));
  }
  const double doorMs = Median(door), bareMs = Median(bare);

  double share = -1;
  int port = 0;
  int out = -1;
  pid_t pid = StartOnTelnet(telver, bbs.Path(), out, port);
  test::TelnetClient caller;
  if (pid > 0 && port > 0 && caller.Connect(static_cast<uint16_t>(port)) && caller.WaitFor("RETURN")) {
    double c0 = CpuSeconds(pid);
    auto t0 = Clock::now();
    usleep(static_cast<useconds_t>(waitSeconds * 1e6));
    double cpu = CpuSeconds(pid) - c0;
    share = cpu / (Ms(Clock::now() - t0) / 1000.0);
  }
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (out >= 0) close(out);

  std::printf("### Start-up and a waiting caller (`startup_bench`)\n\n");
  std::printf("Start-up: median of %d starts, from `fork` to the first byte of the local\n", kRuns);
  std::printf("screen (telver in local mode on a sample BBS: it loads CONFIG.SL2, the node\n");
  std::printf("file and the user's record, logs the arrival, reads telver.cfg and clears\n");
  std::printf("the screen), against `fork` to the end of `/bin/true`.\n\n");
  std::printf("| measure | telver | bare process start | ratio |\n| --- | ---: | ---: | ---: |\n");
  std::printf("| to the first screen byte | %.2f ms | %.2f ms | %.1f |\n\n", doorMs, bareMs, doorMs / bareMs);
  std::printf("A waiting caller: telver on the simulated telnet line at its first prompt\n");
  std::printf("(\"Press [RETURN]\"), its processor time (the scheduler's count in\n");
  std::printf("/proc/PID/schedstat) over a wait of %.0f s, scaled to a minute.\n\n", waitSeconds);
  std::printf("| wait | processor time in a minute | share of one processor |\n| --- | ---: | ---: |\n");
  if (share < 0) {
    std::printf("| %.0f s | not measured (the door did not reach its prompt) | |\n\n", waitSeconds);
  } else {
    std::printf("| %.0f s | %.3f s | %.3f%% |\n\n", waitSeconds, share * 60.0, share * 100.0);
  }
  return 0;
}
