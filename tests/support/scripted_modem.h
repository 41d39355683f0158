// Modems at the far end of a serial cable, on the master side of a real
// pseudo-terminal, with their DCD and DTR played at the system-call seam (a
// pseudo-terminal has no modem lines of its own):
//
// - ScriptedModem, a thread that echoes each command line it gets and
//   answers it as its script says (word or numeric results, S12, silence,
//   silence once DTR has dropped), for the tests that run the checker in
//   their own process;
// - SeamModem, a whole Hayes modem played from the door's own calls on the
//   device, so that it shares the door's clock and waits cost nothing: the
//   telnet line's simulated pair (hostcomm/modem.h), with the caller at its
//   far end, and an outside caller who may dial in. Its settings give the
//   dial's answer (the caller's phone, BUSY, NO CARRIER or nothing), S0
//   (the ring it answers an outside call at by itself) and the form of its
//   result codes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hostcomm/modem.h"
#include "platform/serialport.h"
#include "platform/sys.h"
#include "tests/support/fast_clock.h"

namespace test {

struct Script {
  bool words = true;  // ATV1; false: numeric results (ATV0)
  bool silent = false;
  bool garbled = false;  // at another speed than the port's: bytes, no words
  int s12 = 25;          // below 0: ERROR to ATS12?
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

// Someone at the far end of a call: what reached them, and the keys they
// type at what has shown since their last answer (`answer` says whether
// there is anything to answer yet).
struct FarPerson {
  std::function<bool(std::string_view fresh, std::string& keys)> answer;
  // Told each piece that reaches the screen, when set.
  std::function<void(std::string_view piece)> seen;
  std::string screen;
  size_t answered = 0;
};

class SeamModem {
 public:
  explicit SeamModem(const hostcomm::ModemSettings& settings) : modem_(settings) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    device_ = ::ptsname(master_);
    termios t{};
    ::tcgetattr(master_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master_, TCSANOW, &t);
    // The caller is on line: the call the door is to end.
    modem_.CallerConnected();
    lastMs_ = ClockMs();
  }
  ~SeamModem() {
    if (master_ >= 0) ::close(master_);
  }
  SeamModem(const SeamModem&) = delete;
  SeamModem& operator=(const SeamModem&) = delete;

  const std::string& Device() const { return device_; }
  FarPerson caller;
  FarPerson outside;
  // The outside caller dials the BBS as the door sends its n-th dial
  // command (0: never); the call rings once the line is free.
  int outsideAtDial = 0;

  // The modem's time passes (`elapse`), and what each side has for the
  // other moves on.
  void Pump(bool elapse) {
    if (elapse) {
      long long now = ClockMs();
      if (now > lastMs_) modem_.Elapse(static_cast<uint32_t>(now - lastMs_));
      lastMs_ = now;
    }
    // What the door wrote reached the modem at the write; the copy in the
    // pseudo-terminal is only read away.
    char buf[4096];
    while (::read(master_, buf, sizeof buf) > 0) {
    }
    Route();
  }
  // A request on the device that the modem answers: true with `result`.
  bool Ioctl(unsigned long request, void* arg, int& result) {
    result = 0;
    switch (request) {
      case TIOCMGET:
        Pump(true);
        *static_cast<int*>(arg) = (modem_.Carrier() ? TIOCM_CAR : 0) | TIOCM_DTR | TIOCM_DSR | TIOCM_CTS;
        return true;
      case TIOCMBIC:
        if ((*static_cast<int*>(arg) & TIOCM_DTR) != 0) modem_.DropDtr();
        Route();
        return true;
      case TIOCMBIS: return true;
      case TIOCOUTQ:
        *static_cast<int*>(arg) = 0;  // the modem takes each byte as it comes
        return true;
      default: return false;
    }
  }
  void Wrote(const void* buf, size_t n) {
    Pump(true);
    const uint8_t* bytes = static_cast<const uint8_t*>(buf);
    for (size_t i = 0; i < n; ++i) {
      modem_.FromDoor(bytes[i]);
      sent_ = (sent_ + static_cast<char>(bytes[i])).substr(sent_.size() >= 3 ? 1 : 0);
      if (sent_ == "ATD" && ++dials_ == outsideAtDial) modem_.OutsideCalls();
    }
    Route();
  }

  // A system-call table over the current one that plays this modem on its
  // device, for a door in this process.
  platform::sys::Table Table() {
    Current() = this;
    below_ = platform::sys::Current();
    platform::sys::Table t = below_;
    t.open = [](const char* path, int flags, mode_t mode) {
      int fd = below_.open(path, flags, mode);
      if (fd >= 0 && path == Current()->device_) Current()->fds_.push_back(fd);
      return fd;
    };
    t.read = [](int fd, void* buf, size_t n) {
      if (Current()->Ours(fd)) Current()->Pump(false);
      return below_.read(fd, buf, n);
    };
    t.write = [](int fd, const void* buf, size_t n) {
      ssize_t w = below_.write(fd, buf, n);
      if (w > 0 && Current()->Ours(fd)) Current()->Wrote(buf, static_cast<size_t>(w));
      return w;
    };
    // A wait on the device only looks: the modem answers within the call,
    // so waiting would only cost real time.
    t.poll = [](pollfd* fds, unsigned long nfds, int timeoutMs) {
      if (nfds == 0 || !Current()->Ours(fds[0].fd)) return below_.poll(fds, nfds, timeoutMs);
      Current()->Pump(true);
      return below_.poll(fds, nfds, 0);
    };
    t.ioctl = [](int fd, unsigned long request, void* arg) {
      int result = 0;
      if (Current()->Ours(fd) && Current()->Ioctl(request, arg, result)) return result;
      return below_.ioctl(fd, request, arg);
    };
    return t;
  }

 private:
  static SeamModem*& Current() {
    static SeamModem* current = nullptr;
    return current;
  }
  bool Ours(int fd) const {
    for (int f : fds_) {
      if (f == fd) return true;
    }
    return false;
  }
  static void Answer(FarPerson& person, void (hostcomm::ModemPair::*type)(uint8_t), hostcomm::ModemPair& m) {
    std::string keys;
    if (!person.answer || !person.answer(std::string_view(person.screen).substr(person.answered), keys)) return;
    person.answered = person.screen.size();
    for (char c : keys) (m.*type)(static_cast<uint8_t>(c));
  }
  static void Show(FarPerson& person, std::string& piece) {
    if (piece.empty()) return;
    person.screen += piece;
    if (person.seen) person.seen(piece);
    piece.clear();
  }
  void Route() {
    Show(caller, modem_.toCaller);
    Show(outside, modem_.toOutside);
    Answer(caller, &hostcomm::ModemPair::FromCaller, modem_);
    Answer(outside, &hostcomm::ModemPair::FromOutside, modem_);
    // The outside caller hears the end of the call and hangs up.
    if (modem_.OutsideEnded()) modem_.OutsideGone();
    if (!modem_.toDoor.empty()) {
      (void)!::write(master_, modem_.toDoor.data(), modem_.toDoor.size());
      modem_.toDoor.clear();
    }
  }

  static inline platform::sys::Table below_{};
  hostcomm::ModemPair modem_;
  int master_ = -1;
  std::string device_;
  std::vector<int> fds_;
  long long lastMs_ = 0;
  std::string sent_;
  int dials_ = 0;
};

}  // namespace test
