// The serial server's line against a plain TCP socket through the same
// server: Debian's ser2net on 127.0.0.1 in front of a pseudo-terminal, whose
// master side this benchmark holds as the modem's end of the cable. Twice
// the same server: once with telnet(rfc2217), which the door's line drives
// (in this process, its local console on /dev/null; ser2net finds DCD up on
// the port through the preloaded modem-lines shim), and once with plain
// tcp, where a plain socket stands in for the door: it echoes each byte
// (one recv, one send) or sends the display file in the door's runs of
// 4 KB. Key echo: a key written at the modem's end until its echo is back
// there, the door's line input against the plain echo. Output: a 2 MB
// display file through ShowTextFile until its last byte is at the modem's
// end, against the same bytes sent through the plain socket. Each ratio is
// of two figures of this run. Prints a Markdown section for
// bench/RESULTS.md.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "door/input.h"
#include "door/textfiles.h"
#include "host/remoteio.h"
#include "hostcomm/hostcomm.h"
#include "tests/support/serial_servers.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeys = 200;
constexpr int kRuns = 3;
constexpr char kFile[] = "rfc2217_bench.txt";

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Reads `fd` until `c` has come; false at the end or after `waitMs` of
// silence.
bool ReadUntil(int fd, char c, size_t* received = nullptr, int waitMs = 10000) {
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    if (received != nullptr) *received += static_cast<size_t>(n);
    if (std::find(buf, buf + n, c) != buf + n) return true;
  }
}

void Drain(int fd) {
  char buf[4096];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

// `kKeys` keys written at the modem's end one at a time, each when the
// previous echo is back; first one key again and again until it comes
// back, untimed: the far end has the port and waits for keys (a key that
// comes before the prompt is thrown away).
bench::Latency TypeAndTime(int master) {
  for (int tries = 0; tries < 1000; ++tries) {
    if (write(master, "x", 1) == 1 && ReadUntil(master, 'x', nullptr, 100)) break;
    usleep(10000);
  }
  std::vector<double> us;
  for (int i = 0; i < kKeys; ++i) {
    char key = static_cast<char>('0' + i % 10);
    auto t0 = Clock::now();
    if (write(master, &key, 1) != 1 || !ReadUntil(master, key)) break;
    us.push_back(Us(Clock::now() - t0));
    usleep(2000);
  }
  return bench::Summary(us);
}

int ConnectTo(const std::string& hostcomm) {
  return bench::ConnectLoopback(static_cast<uint16_t>(std::stoi(hostcomm.substr(hostcomm.rfind(':') + 1))));
}

struct Output {
  double seconds = 1e9;
  size_t received = 0;
};

// The best of kRuns: `show` sends the file, the modem's end reads it all.
template <typename Show>
Output Best(int master, Show show) {
  Output best;
  for (int i = 0; i < kRuns; ++i) {
    Drain(master);
    Output r;
    bool whole = false;
    auto t0 = Clock::now();
    std::thread reader([&] { whole = ReadUntil(master, '|', &r.received); });
    show();
    reader.join();
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (whole && r.seconds < best.seconds) best = r;
  }
  return best;
}

struct Figures {
  bench::Latency echo;
  Output output;
};

// ser2net's wait for more characters before it sends what came from the
// port (about 3 ms a key here) is left out: it is the same for both, and
// hides what the line itself costs.
constexpr char kNoCharDelay[] = "    chardelay: false\n";

// The door's line to ser2net's telnet(rfc2217).
Figures Door(const test::TempDir& dir) {
  test::Ser2net server;
  server.options = kNoCharDelay;
  Figures f;
  // DCD up on the port, as on a modem's during a call.
  if (!server.Start(dir, "telnet(rfc2217)", TELVER_MODEM_LINES_SHIM) || !hostcomm::Install(server.HostComm())) return f;
  host::RemoteIoStartup();
  host::OpenPort(1, 5, 0, 0);
  for (int i = 0; i < 5; ++i) host::KeyReady();
  Drain(server.Master());
  std::thread modem([&] {
    f.echo = TypeAndTime(server.Master());
    (void)!write(server.Master(), "\r", 1);
  });
  door::InputLine(false, false, 255);
  modem.join();
  f.output = Best(server.Master(), [] {
    door::ShowTextFile(kFile);
    host::KeyReady();  // the door's wait after a screen
  });
  host::ClosePort();
  hostcomm::Uninstall();
  return f;
}

// A plain socket to ser2net's tcp in the door's place.
Figures Plain(const test::TempDir& dir, const std::string& file) {
  test::Ser2net server;
  server.options = kNoCharDelay;
  Figures f;
  if (!server.Start(dir, "tcp", TELVER_MODEM_LINES_SHIM)) return f;
  int fd = ConnectTo(server.HostComm());
  if (fd < 0) return f;
  std::thread echo([fd] {
    char c;
    while (recv(fd, &c, 1, 0) == 1 && c != '\r') send(fd, &c, 1, 0);
  });
  f.echo = TypeAndTime(server.Master());
  (void)!write(server.Master(), "\r", 1);
  echo.join();
  f.output = Best(server.Master(), [&] {
    for (size_t at = 0; at < file.size(); at += 4096)
      if (send(fd, file.data() + at, std::min<size_t>(4096, file.size() - at), 0) < 0) return;
  });
  close(fd);
  return f;
}

double Rate(const Output& o) { return static_cast<double>(o.received) / o.seconds / 1e6; }

}  // namespace

int main() {
  const std::string file = bench::WriteDisplayFile(kFile);
  std::FILE* report = bench::ReportApartFromTheConsole();
  test::TempDir dir;
  const Figures door = Door(dir);
  const Figures plain = Plain(dir, file);
  std::remove(kFile);

  std::fprintf(report, "### The serial server's line (`rfc2217_bench`)\n\n");
  std::fprintf(report, "Debian's ser2net on 127.0.0.1 in front of a pseudo-terminal whose master\n");
  std::fprintf(report, "side is the modem's end: the door's line through `telnet(rfc2217)`, against\n");
  std::fprintf(report, "a plain TCP socket through the same server's `tcp` in the door's place.\n");
  std::fprintf(report, "Key echo: %d keys written one at a time at the modem's end until the echo\n", kKeys);
  std::fprintf(report, "is back there, the door's line input against a plain echo (one `recv`, one\n");
  std::fprintf(report, "`send` a key). Output: a %zu-byte display file through `ShowTextFile`\n", file.size());
  std::fprintf(report, "until its last byte is at the modem's end, against the same bytes sent in\n");
  std::fprintf(report, "runs of 4 KB; best of %d. ser2net's wait for more characters from the port\n", kRuns);
  std::fprintf(report, "(`chardelay`, about 3 ms a key here, the same for both) is off, so that the\n");
  std::fprintf(report, "line's own cost shows. Both measured in this run, one after the other\n");
  std::fprintf(report, "on a machine that other work shares: the ratios, not the times, are the\n");
  std::fprintf(report, "figures to compare.\n\n");
  std::fprintf(report, "| key echo | mean | median | 99th percentile | ratio of medians |\n");
  std::fprintf(report, "| --- | ---: | ---: | ---: | ---: |\n");
  std::fprintf(report, "| the door over RFC 2217 | %.0f µs | %.0f µs | %.0f µs | %.2f |\n", door.echo.mean,
               door.echo.p50, door.echo.p99, door.echo.p50 / plain.echo.p50);
  std::fprintf(report, "| plain TCP | %.0f µs | %.0f µs | %.0f µs | 1 |\n\n", plain.echo.mean, plain.echo.p50,
               plain.echo.p99);
  std::fprintf(report, "| output | time | rate at the modem's end | ratio of rates |\n");
  std::fprintf(report, "| --- | ---: | ---: | ---: |\n");
  std::fprintf(report, "| the door over RFC 2217 | %.3f s | %.1f MB/s | %.2f |\n", door.output.seconds,
               Rate(door.output), Rate(door.output) / Rate(plain.output));
  std::fprintf(report, "| plain TCP | %.3f s | %.1f MB/s | 1 |\n\n", plain.output.seconds, Rate(plain.output));
  std::fclose(report);
  return 0;
}
