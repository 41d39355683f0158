// Screen output in runs: a 2 MB display file through ShowTextFile until its
// last byte is at the caller, on the telnet line (a client on 127.0.0.1)
// and on the serial line (a pseudo-terminal whose master plays the modem),
// with the local console on /dev/null and on a pipe that nobody reads. The
// system calls are counted at the platform's seam: socket sends, device
// writes and console writes, each per kilobyte of the file. Prints a
// Markdown section for bench/RESULTS.md; the best of three runs of each.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "door/textfiles.h"
#include "host/remoteio.h"
#include "hostcomm/hostcomm.h"
#include "hostcomm/telnetline.h"
#include "platform/sys.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kFile[] = "output_bench.txt";

struct Counts {
  static inline int sends = 0;
  static inline int deviceWrites = 0;
  static inline int consoleWrites = 0;
  static ssize_t Send(int fd, const void* buf, size_t n, int flags) {
    ++sends;
    return platform::sys::Defaults().send(fd, buf, n, flags);
  }
  static ssize_t Write(int fd, const void* buf, size_t n) {
    ++(fd == 1 ? consoleWrites : deviceWrites);
    return platform::sys::Defaults().write(fd, buf, n);
  }
};

struct Result {
  double seconds = 1e9;
  size_t received = 0;
  int sends = 0, deviceWrites = 0, consoleWrites = 0;
};

// Reads from `fd` until the file's last byte ('|') has come.
void ReadToEnd(int fd, size_t& received, Clock::time_point& last) {
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    received += static_cast<size_t>(n);
    if (std::find(buf, buf + n, '|') != buf + n) {
      last = Clock::now();
      return;
    }
  }
}

// One display of the file with the line already open; `fd` is the far end.
Result ShowOnce(int fd) {
  char drain[4096];
  while (recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0 || read(fd, drain, 0) > 0) {
  }
  Result r;
  Clock::time_point last;
  std::thread reader([&] { ReadToEnd(fd, r.received, last); });
  platform::sys::Table t = platform::sys::Current();
  t.send = &Counts::Send;
  t.write = &Counts::Write;
  Counts::sends = Counts::deviceWrites = Counts::consoleWrites = 0;
  auto t0 = Clock::now();
  {
    platform::sys::ScopedTable seam(t);
    door::ShowTextFile(kFile);
    host::KeyReady();  // the door's wait after a screen
  }
  reader.join();
  r.seconds = std::chrono::duration<double>(last - t0).count();
  r.sends = Counts::sends;
  r.deviceWrites = Counts::deviceWrites;
  r.consoleWrites = Counts::consoleWrites;
  return r;
}

Result Best(int fd) {
  Result best;
  for (int i = 0; i < 3; ++i) {
    Result r = ShowOnce(fd);
    if (r.seconds < best.seconds) best = r;
  }
  return best;
}

Result Telnet() {
  if (!hostcomm::Install("telnet:127.0.0.1:0")) return {};
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(hostcomm::telnetline::ListeningPort());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  host::RemoteIoStartup();
  host::OpenPort(1, 5, 0, 0);
  Result r = Best(fd);
  host::ClosePort();
  hostcomm::Uninstall();
  close(fd);
  return r;
}

Result Serial() {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
  termios tio{};
  tcgetattr(master, &tio);
  cfmakeraw(&tio);
  tcsetattr(master, TCSANOW, &tio);
  if (!hostcomm::Install(std::string("serial:") + ptsname(master))) return {};
  host::RemoteIoStartup();
  host::OpenPort(1, 5, 0, 0);
  Result r = Best(master);
  host::ClosePort();
  hostcomm::Uninstall();
  close(master);
  return r;
}

void Row(std::FILE* out, const char* line, const char* console, const Result& r, double kb) {
  int calls = r.sends + r.deviceWrites;
  std::fprintf(out, "| %s | %s | %.3f s | %.1f MB/s | %.0f | %.2f | %.2f |\n", line, console, r.seconds,
               static_cast<double>(r.received) / r.seconds / 1e6, static_cast<double>(r.received) / r.seconds / 1680.0,
               calls / kb, r.consoleWrites / kb);
}

}  // namespace

int main() {
  const std::string file = bench::WriteDisplayFile(kFile);
  const double kb = static_cast<double>(file.size()) / 1024.0;

  int savedOut = dup(1);
  std::FILE* report = fdopen(savedOut, "w");
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(devnull, 1);
  Result telnetNull = Telnet();
  Result serialNull = Serial();
  // A console nobody reads: a pipe whose read end stays open and unread.
  int unread[2];
  if (pipe2(unread, O_CLOEXEC) != 0) return 1;
  dup2(unread[1], 1);
  Result telnetStalled = Telnet();
  Result serialStalled = Serial();
  dup2(devnull, 1);
  std::remove(kFile);

  std::fprintf(report, "### Screen output in runs (`output_bench`)\n\n");
  std::fprintf(report, "A %zu-byte display file through `ShowTextFile` until its last byte is at\n", file.size());
  std::fprintf(report, "the caller, with the door's carrier question before every character; the\n");
  std::fprintf(report, "telnet line to a client on 127.0.0.1, the serial line to a pseudo-terminal.\n");
  std::fprintf(report, "System calls counted at the platform's seam, per kilobyte of the file:\n");
  std::fprintf(report, "socket sends or device writes to the caller, and console writes. Best of\n");
  std::fprintf(report, "three. Target: 10 MB/s or more, at most one call per kilobyte; a console\n");
  std::fprintf(report, "that takes nothing does not hold the caller up.\n\n");
  std::fprintf(report,
               "| line | local console | time | rate at the caller | ratio to 16,800 bit/s | "
               "calls to the caller per KB | console writes per KB |\n");
  std::fprintf(report, "| --- | --- | ---: | ---: | ---: | ---: | ---: |\n");
  Row(report, "telnet", "/dev/null", telnetNull, kb);
  Row(report, "telnet", "a pipe nobody reads", telnetStalled, kb);
  Row(report, "serial (pty)", "/dev/null", serialNull, kb);
  Row(report, "serial (pty)", "a pipe nobody reads", serialStalled, kb);
  std::fprintf(report, "\n");
  std::fclose(report);
  return 0;
}
