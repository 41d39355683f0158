// What the door's wait for a hung-up call to lose its carrier costs when
// the carrier never falls: a whole DialCaller, in a child process, on a line
// whose first call cannot be ended (the telnet line's modem set to ignore
// DTR; a pseudo-terminal, which has no modem lines), with delay method 3 so
// that no tick wait hides the cost. The child's processor time (from
// wait4) against the wall-clock length of the run, once the child's console
// shows that the dial was refused: a row is the refused wait or an error.
// Target: under 1% of one processor over the wait's five seconds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/doorcfg.h"
#include "door/dialer.h"
#include "door/run.h"
#include "host/remoteio.h"
#include "host/tickdelay.h"
#include "hostcomm/hostcomm.h"
#include "hostcomm/telnetline.h"
#include "platform/console.h"
#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kRefused = "Neither the escape nor hanging up ended the first call: no callback.";

// The child, in `folder`: the line, the caller on it, then the dial that is
// refused.
[[noreturn]] void RefusedDial(int line, const std::string& folder) {
  if (chdir(folder.c_str()) != 0) _exit(120);
  int far = -1;
  if (line == 0) {
    if (!hostcomm::Install("telnet:127.0.0.1:0,guard=1000,dtr=ignore")) _exit(121);
    far = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(hostcomm::telnetline::ListeningPort());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(far, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(122);
  } else {
    far = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (far < 0 || grantpt(far) != 0 || unlockpt(far) != 0) _exit(123);
    termios t{};
    tcgetattr(far, &t);
    cfmakeraw(&t);
    tcsetattr(far, TCSANOW, &t);
    if (!hostcomm::Install(std::string("serial:") + ptsname(far))) _exit(124);
  }
  platform::console::Startup();
  host::TickDelayStartup();
  host::RemoteIoStartup();
  bbsdata::BbsConfig.fill(0);
  bbsdata::BbsConfig[bbsdata::cfg::commPort] = 1;
  host::OpenPort(1, 5, 0, 0);
  host::DelayMethod = 3;
  bbsdata::DoorConfig.escapeString = "+++";
  bbsdata::DoorConfig.hangupString = "ATH0";
  bbsdata::DoorConfig.dialPrefix = "ATDT";
  door::DialNumber = "3456789";
  door::DialCaller();  // ends through QuitDoor
  _exit(125);
}

void BM_RefusedDialWait(benchmark::State& state) {
  const int line = static_cast<int>(state.range(0));
  const std::string folder = test::MakeTempFolder("hangup-bench");
  if (folder.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string console = folder + "/console";
  for (auto _ : state) {
    const auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      RefusedDial(line, folder);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::ifstream shown(console);
    const std::string screen{std::istreambuf_iterator<char>(shown), {}};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || screen.find(kRefused) == std::string::npos) {
      state.SkipWithError("the dial was not refused after the wait for the carrier to fall");
      break;
    }
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = cpu;
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
  }
  state.SetLabel(line == 0 ? "telnet, dtr=ignore" : "serial (pty)");
  std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_RefusedDialWait)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
