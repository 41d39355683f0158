// Key latency on the simulated telnet line, with the door's own line input
// at the other end in this process: a key typed at the prompt until its
// echo is back at the caller, against a plain echo (one recv, one send) over
// a loopback TCP socket of the same kind. The local console goes to
// /dev/null. (Display-file throughput is output_bench's.) Prints a Markdown
// section for bench/RESULTS.md.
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
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "door/input.h"
#include "host/remoteio.h"
#include "hostcomm/hostcomm.h"
#include "hostcomm/telnetline.h"

namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Reads until `c` arrives; false when the connection ends first.
bool ReadUntil(int fd, char c) {
  char buf[256];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    if (std::find(buf, buf + n, c) != buf + n) return true;
  }
}

void Drain(int fd) {
  char buf[256];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

// `keys` keys typed one at a time, each when the previous echo is back.
bench::Latency TypeAndTime(int fd, int keys) {
  std::vector<double> us;
  for (int i = 0; i < keys; ++i) {
    char key = static_cast<char>('0' + i % 10);
    auto t0 = Clock::now();
    if (send(fd, &key, 1, 0) != 1 || !ReadUntil(fd, key)) break;
    us.push_back(Us(Clock::now() - t0));
    usleep(2000);
  }
  return bench::Summary(us);
}

// The plain echo: one recv and one send per key on an accepted socket.
bench::Latency PlainEcho(int keys) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread server([listener] {
    int fd = accept(listener, nullptr, nullptr);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char c;
    while (recv(fd, &c, 1, 0) == 1) send(fd, &c, 1, 0);
    close(fd);
  });
  int fd = bench::ConnectLoopback(ntohs(addr.sin_port));
  bench::Latency l = TypeAndTime(fd, keys);
  close(fd);
  server.join();
  close(listener);
  return l;
}

}  // namespace

int main() {
  constexpr int kKeys = 200;
  bench::Latency plain = PlainEcho(kKeys);

  std::FILE* report = bench::ReportApartFromTheConsole();

  if (!hostcomm::Install("telnet:127.0.0.1:0")) return 1;
  int fd = bench::ConnectLoopback(hostcomm::telnetline::ListeningPort());
  host::RemoteIoStartup();
  host::OpenPort(1, 5, 0, 0);
  for (int i = 0; i < 5; ++i) host::KeyReady();
  Drain(fd);

  bench::Latency door;
  std::thread caller([&] {
    door = TypeAndTime(fd, kKeys);
    send(fd, "\r\n", 2, 0);
  });
  door::InputLine(false, false, 255);
  caller.join();

  host::ClosePort();
  hostcomm::Uninstall();
  close(fd);

  std::fprintf(report, "### Key echo on the telnet line (`line_bench`)\n\n");
  std::fprintf(report, "Key latency: %d keys typed one at a time at a line-input prompt, from the\n", kKeys);
  std::fprintf(report, "caller's send to the echo back at the caller, against a plain echo (one\n");
  std::fprintf(report, "`recv`, one `send` a key) over a loopback TCP socket.\n\n");
  std::fprintf(report, "| echo | mean | median | 99th percentile | ratio of medians |\n");
  std::fprintf(report, "| --- | ---: | ---: | ---: | ---: |\n");
  std::fprintf(report, "| the door's line input | %.0f µs | %.0f µs | %.0f µs | %.1f |\n", door.mean, door.p50,
               door.p99, door.p50 / plain.p50);
  std::fprintf(report, "| plain echo | %.0f µs | %.0f µs | %.0f µs | 1 |\n\n", plain.mean, plain.p50, plain.p99);
  std::fclose(report);
  return 0;
}
