// What several benchmarks share: a loopback connection, a latency summary,
// the display file they show, and the report kept apart from the local
// console, which goes to /dev/null as a real write.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// A connection to `port` on 127.0.0.1, its small writes sent at once; -1
// when none is made.
inline int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

struct Latency {
  double mean = 0, p50 = 0, p99 = 0;
};

inline Latency Summary(std::vector<double> us) {
  Latency l;
  if (us.empty()) return l;
  std::sort(us.begin(), us.end());
  for (double v : us) l.mean += v;
  l.mean /= static_cast<double>(us.size());
  l.p50 = us[us.size() / 2];
  l.p99 = us[us.size() * 99 / 100];
  return l;
}

// A display file of 2 MB of plain lines, written to `path`, its last byte
// '|'; returns its text.
inline std::string WriteDisplayFile(const char* path) {
  std::string file;
  for (int i = 0; file.size() < 2 * 1024 * 1024; ++i) {
    std::string line = "Line " + std::to_string(i) + " of the display file, plain text as a sysop writes it.";
    line.resize(78, '.');
    file += line + "\r\n";
  }
  file += "END|";
  if (std::FILE* f = std::fopen(path, "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  return file;
}

// Standard output becomes /dev/null, for the local console; the report
// goes where standard output went.
inline std::FILE* ReportApartFromTheConsole() {
  std::FILE* report = fdopen(dup(1), "w");
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(devnull, 1);
  close(devnull);
  return report;
}

}  // namespace bench
