// RFC 2217 servers that other projects wrote, started by the test that
// needs them and ended with it: python3-serial's PortManager in front of a
// scripted modem (tests/support/rfc2217_modem.py), and ser2net in front of
// a pseudo-terminal. Each tells the test what reached the port, as lines
// it can wait for; neither outlives the test (the modem's harness ends
// when its input closes, ser2net's shell kills it then).
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <poll.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace test {

inline std::string ModemHarness() { return std::string(TELVER_SOURCE_DIR) + "/tests/support/rfc2217_modem.py"; }

// Debian's python3-serial, for Debian's own python3 (not one of a
// developer's own on the PATH).
inline bool HavePySerial() { return RunProgram("/usr/bin/python3", {"-c", "import serial.rfc2217"}) == 0; }

class Rfc2217Modem {
 public:
  // `options` as rfc2217_modem.py takes them; false when it did not start.
  bool Start(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"-u", ModemHarness()};
    args.insert(args.end(), options.begin(), options.end());
    if (!child_.Start("/usr/bin/python3", args, "")) return false;
    if (!child_.WaitForOutput("\n", 20000)) return false;
    const std::string& out = child_.Output();
    char pty[256] = "";
    if (std::sscanf(out.c_str(), "listening %d %d %255s", &port_, &callerPort_, pty) < 2) return false;
    pty_ = pty;
    seen_ = out.find('\n') + 1;
    return true;
  }
  // The slave side of the modem's pseudo-terminal (--pty FILE).
  const std::string& Pty() const { return pty_; }
  uint16_t Port() const { return static_cast<uint16_t>(port_); }
  uint16_t CallerPort() const { return static_cast<uint16_t>(callerPort_); }
  std::string HostComm() const { return "rfc2217:127.0.0.1:" + std::to_string(port_); }
  // Waits for an event line, from where the last one found ended.
  bool WaitFor(const std::string& event, int ms = 20000) {
    const std::string line = event + "\n";
    if (!child_.WaitForOutput(line, ms, seen_)) return false;
    seen_ = child_.Output().find(line, seen_) + line.size();
    return true;
  }
  // Whether an event came, after what is on its way has been read.
  bool Saw(const std::string& event) {
    child_.WaitForOutput("\n\x01", 300);
    return child_.Output().find(event + "\n") != std::string::npos;
  }
  const std::string& Events() const { return child_.Output(); }
  void Tell(const std::string& command) { child_.Type(command + "\n"); }
  // The bytes that reached the port from the door (--modem raw), waiting
  // until there are `n` of them or a deadline.
  std::string Received(size_t n) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      got.clear();
      const std::string& out = child_.Output();
      for (size_t p = out.find("\ngot "); p != std::string::npos; p = out.find("\ngot ", p + 5)) {
        size_t end = out.find('\n', p + 5);
        if (end == std::string::npos) break;
        for (size_t i = p + 5; i + 1 < end; i += 2) got += static_cast<char>(std::stoi(out.substr(i, 2), nullptr, 16));
      }
      if (got.size() >= n || std::chrono::steady_clock::now() >= deadline) return got;
      child_.WaitForOutput("\ngot ", 50, out.size() - 1);
    }
  }
  void Signal(int sig) { child_.Signal(sig); }

 private:
  ChildProcess child_;
  int port_ = 0;
  int callerPort_ = 0;
  std::string pty_;
  size_t seen_ = 0;
};

// A port on 127.0.0.1 that nobody listens on just now.
inline uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// ser2net serving a pseudo-terminal whose master side the test holds: the
// modem's end of the cable.
class Ser2net {
 public:
  ~Ser2net() {
    Stop();
    if (master_ >= 0) ::close(master_);
  }
  // `accepter` as ser2net's YAML writes it, "telnet(rfc2217)", "telnet"
  // or "tcp" (raw). With `shim`, the modem-lines shim's library
  // (tests/support/modem_lines_shim.cpp), ser2net finds DCD up on the port.
  bool Start(const TempDir& dir, const std::string& accepter, const std::string& shim = "") {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
    termios t{};
    ::tcgetattr(master_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master_, TCSANOW, &t);
    device_ = ::ptsname(master_);
    port_ = FreePort();
    const std::string config = dir.File("ser2net.yaml");
    std::ofstream(config) << "%YAML 1.1\n---\n"
                          << "connection: &modem\n"
                          << "  accepter: " << (accepter == "tcp" ? "" : accepter + ",") << "tcp,127.0.0.1," << port_
                          << "\n"
                          << "  connector: serialdev," << device_ << ",9600n81,local\n"
                          << "  options:\n    kickolduser: true\n"
                          << options;
    std::vector<std::string> env;
    if (!shim.empty()) {
      const std::string lines = dir.File("ser2net.lines");
      std::ofstream(lines, std::ios::binary) << std::string("\x01\x01\0\0\0\0", 6);
      env = {"LD_PRELOAD=" + shim, "TELVER_MODEM_LINES=tty:" + lines};
    }
    // ser2net ends when the test's end closes the shell's input.
    const std::string script = "ser2net -n -d -c '" + config + "' & p=$!; read x; kill $p; wait $p";
    if (!child_.Start("/bin/sh", {"-c", script}, "", env)) return false;
    // Listening once a connection is taken.
    for (int i = 0; i < 2000; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (up) return true;
      ::poll(nullptr, 0, 10);
    }
    return false;
  }
  std::string HostComm() const { return "rfc2217:127.0.0.1:" + std::to_string(port_); }
  int Master() const { return master_; }
  // More of the connection's options, as YAML lines, before Start.
  std::string options;
  const std::string& Device() const { return device_; }
  void Stop() {
    child_.CloseInput();
    child_.Wait(10000);
  }

 private:
  ChildProcess child_;
  int master_ = -1;
  std::string device_;
  uint16_t port_ = 0;
};

}  // namespace test
