// A modem at the far end of a serial cable, played on the master side of a
// real pseudo-terminal: it echoes each command line it gets and answers it
// as its script says (word or numeric results, S12, silence, silence once
// DTR has dropped). Its DCD and DTR are played at the system-call seam by
// Ioctl, for the tests that run the checker in their own process; a
// pseudo-terminal has no modem lines of its own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serialport.h"
#include "platform/sys.h"

namespace test {

struct Script {
  bool words = true;  // ATV1; false: numeric results (ATV0)
  bool silent = false;
  bool garbled = false;  // at another speed than the port's: bytes, no words
  int s12 = 25;  // below 0: ERROR to ATS12?
  bool modemLines = true;
  bool dcdForced = false;  // &C0, or a cable that holds DCD up
  bool deadAfterDtr = false;
  bool errorAfterDtr = false;  // once DTR has dropped, AT answers ERROR
};

class ScriptedModem {
 public:
  explicit ScriptedModem(const Script& script) : script_(script) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    termios t{};
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
    device_ = ptsname(master_);
    // The test's own look at the port, beside the checker's.
    port_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    thread_ = std::thread([this] { Play(); });
  }
  ~ScriptedModem() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (port_ >= 0) ::close(port_);
    if (master_ >= 0) ::close(master_);
  }

  const std::string& Device() const { return device_; }
  int Port() const { return port_; }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> hold(mutex_);
    return commands_;
  }
  uint32_t SpeedAtFirstCommand() const { return speed_; }
  bool Dtr() const { return dtr_; }

  // The seam's TIOCMGET, TIOCMBIS and TIOCMBIC for this modem's lines.
  int Ioctl(int fd, unsigned long request, void* arg) {
    if (!script_.modemLines || (request != TIOCMGET && request != TIOCMBIS && request != TIOCMBIC))
      return platform::sys::Defaults().ioctl(fd, request, arg);
    int& bits = *static_cast<int*>(arg);
    if (request == TIOCMGET) {
      bits = TIOCM_RTS | TIOCM_DSR | (dtr_ ? TIOCM_DTR : 0) | (script_.dcdForced ? TIOCM_CAR : 0);
    } else if ((bits & TIOCM_DTR) != 0) {
      dtr_ = request == TIOCMBIS;
      if (!dtr_) dtrDropped_ = true;
    }
    return 0;
  }

 private:
  void Play() {
    std::string line;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(master_, buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\r') {
          line += buf[i];
          continue;
        }
        Answer(line);
        line.clear();
      }
    }
  }
  void Answer(const std::string& command) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (commands_.empty()) {
        uint32_t baud = 0;
        platform::serialport::GetSpeed(port_, baud);
        speed_ = baud;
      }
      commands_.push_back(command);
    }
    if (script_.silent || (script_.deadAfterDtr && dtrDropped_)) return;
    if (script_.garbled) {
      (void)!::write(master_, "\xf8\x86\x1e\xfe", 4);
      return;
    }
    auto result = [&](const char* word, const char* code) {
      return script_.words ? std::string("\r\n") + word + "\r\n" : std::string(code) + "\r";
    };
    std::string out = command + "\r";  // E1: the command comes back first
    if (command == "AT" && script_.errorAfterDtr && dtrDropped_) {
      out += result("ERROR", "4");
    } else if (command == "AT") {
      out += result("OK", "0");
    } else if (command == "ATS12?" && script_.s12 >= 0) {
      char value[16];
      std::snprintf(value, sizeof value, "%03d", script_.s12);
      out += (script_.words ? std::string("\r\n") + value + "\r\n" : std::string(value) + "\r\n") + result("OK", "0");
    } else {
      out += result("ERROR", "4");
    }
    (void)!::write(master_, out.data(), out.size());
  }

  Script script_;
  int master_ = -1;
  int port_ = -1;
  std::string device_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> dtr_{true};
  std::atomic<bool> dtrDropped_{false};
  std::atomic<uint32_t> speed_{0};
  std::mutex mutex_;
  std::vector<std::string> commands_;
};

}  // namespace test
