// What a waiting door costs and how fast a key reaches it, on each line of
// the host service: a door-like loop polling CarrierPresent and KeyReady
// with no key coming (processor share), and the time from a key sent at
// the far end to ReadKey returning it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/remoteio.h"
#include "hostcomm/hostcomm.h"
#include "hostcomm/telnetline.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The far end of the line: a telnet client socket or a pseudo-terminal's
// master side. Its only jobs here are to stay quiet and to send keys.
struct FarEnd {
  int fd = -1;
  ~FarEnd() {
    if (fd >= 0) ::close(fd);
  }
  // A lost key shows in the figures; the fortified write wants its result used.
  void Key(char c) const {
    ssize_t sent = ::write(fd, &c, 1);
    (void)sent;
  }
  // Reads and throws away what the door sent (its echo, the offer).
  void Drain() const {
    char buf[256];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }
};

bool StartTelnet(FarEnd& far) {
  if (!hostcomm::Install("telnet:127.0.0.1:0")) return false;
  far.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(hostcomm::telnetline::ListeningPort());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(far.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  host::RemoteIoStartup();
  host::OpenPort(1, 5, 0, 0);
  return true;
}

bool StartSerial(FarEnd& far) {
  far.fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (far.fd < 0 || grantpt(far.fd) != 0 || unlockpt(far.fd) != 0) return false;
  termios t{};
  tcgetattr(far.fd, &t);
  cfmakeraw(&t);
  tcsetattr(far.fd, TCSANOW, &t);
  if (!hostcomm::Install(std::string("serial:") + ptsname(far.fd))) return false;
  host::RemoteIoStartup();
  host::OpenPort(1, 5, 0, 0);
  return true;
}

bool Start(int line, FarEnd& far) { return line == 0 ? StartTelnet(far) : StartSerial(far); }
const char* LineName(int line) { return line == 0 ? "telnet" : "serial"; }

// The door's key wait with nothing typed: the whole processor time it
// takes, as a share of the wall-clock time.
void BM_IdleKeyWait(benchmark::State& state) {
  FarEnd far;
  int line = static_cast<int>(state.range(0));
  if (!Start(line, far)) {
    state.SkipWithError("line not set up");
    return;
  }
  const double seconds = 10.0;
  for (auto _ : state) {
    double cpu0 = CpuSeconds();
    auto t0 = Clock::now();
    auto end = t0 + std::chrono::duration<double>(seconds);
    long polls = 0;
    while (Clock::now() < end) {
      if (!host::CarrierPresent()) break;
      if (host::KeyReady()) host::ReadKey();
      ++polls;
    }
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = CpuSeconds() - cpu0;
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["polls_per_s"] = static_cast<double>(polls) / wall;
  }
  state.SetLabel(LineName(line));
  host::ClosePort();
  hostcomm::Uninstall();
}

// A key sent from the far end at a moment the door does not know, while
// the door waits in its loop: the time until ReadKey returns it.
void BM_KeyLatency(benchmark::State& state) {
  FarEnd far;
  int line = static_cast<int>(state.range(0));
  if (!Start(line, far)) {
    state.SkipWithError("line not set up");
    return;
  }
  if (line == 0) {
    // Let the opening negotiation settle before timing keys.
    for (int i = 0; i < 5; ++i) host::KeyReady();
    far.Drain();
  }
  const int keys = 100;
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    std::atomic<int64_t> sentAt{0};
    std::thread sender([&] {
      unsigned seed = 12345;
      for (int i = 0; i < keys; ++i) {
        seed = seed * 1103515245u + 12345u;
        std::this_thread::sleep_for(std::chrono::microseconds(20000 + (seed >> 8) % 60000));
        while (sentAt.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        sentAt.store(Clock::now().time_since_epoch().count());
        far.Key('k');
      }
    });
    while (static_cast<int>(ms.size()) < keys) {
      host::CarrierPresent();
      if (!host::KeyReady()) continue;
      host::ReadKey();
      int64_t sent = sentAt.load();
      auto got = Clock::now().time_since_epoch().count();
      ms.push_back(static_cast<double>(got - sent) / 1e6);
      sentAt.store(0);
    }
    sender.join();
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  state.counters["mean_ms"] = sum / static_cast<double>(ms.size());
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
  state.counters["max_ms"] = ms.back();
  state.SetLabel(LineName(line));
  host::ClosePort();
  hostcomm::Uninstall();
}

BENCHMARK(BM_IdleKeyWait)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_KeyLatency)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
