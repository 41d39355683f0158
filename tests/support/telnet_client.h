// The caller of the end-to-end tests: a plain TCP client on 127.0.0.1 that
// speaks just enough telnet to be a polite terminal. It agrees to the
// options the service offers, removes telnet commands from what it
// receives, and sends RETURN as CR LF, as telnet clients do.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace test {

class TelnetClient {
 public:
  TelnetClient() = default;
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;
  ~TelnetClient() { Close(); }

  bool Connect(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }

  // What the caller's screen got so far, telnet commands removed.
  const std::string& Received() const { return received_; }

  // Reads until the received text holds `text` from `from` on.
  bool WaitFor(std::string_view text, int timeoutMs = 30000, size_t from = 0) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (received_.find(text, from) == std::string::npos) {
      if (!ReadSome(deadline)) return received_.find(text, from) != std::string::npos;
    }
    return true;
  }
  // Reads until the service closes the connection.
  bool WaitClosed(int timeoutMs = 30000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ReadSome(deadline)) {
    }
    return closed_;
  }

  // Takes what has arrived by now, without waiting; false once the
  // service has closed the connection.
  bool TakeWaiting() {
    while (ReadWithin(0)) {
    }
    return fd_ >= 0 && !closed_;
  }

  // Keys as typed: every CR goes out as CR LF.
  void Type(std::string_view keys) {
    std::string wire;
    for (char c : keys) {
      if (c == '\r') {
        wire += "\r\n";
      } else if (static_cast<uint8_t>(c) == kIac) {
        wire += "\xff\xff";
      } else {
        wire += c;
      }
    }
    SendRaw(wire);
  }

  // Bytes as they are, for a caller on a plain connection (a modem's).
  void TypeRaw(std::string_view bytes) { SendRaw(bytes); }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;

  void SendRaw(std::string_view bytes) {
    if (fd_ < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  bool ReadSome(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 && ReadWithin(static_cast<int>(left));
  }

  // One read of what arrives within `ms`; false when nothing did.
  bool ReadWithin(int ms) {
    if (fd_ < 0 || closed_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    uint8_t buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    for (ssize_t i = 0; i < n; ++i) Take(buf[i]);
    return true;
  }

  void Take(uint8_t c) {
    switch (state_) {
      case State::Data:
        if (c == kIac) {
          state_ = State::Command;
        } else {
          received_ += static_cast<char>(c);
        }
        return;
      case State::Command:
        if (c == kIac) {
          received_ += static_cast<char>(c);
          state_ = State::Data;
        } else if (c >= kWill && c <= kDont) {
          verb_ = c;
          state_ = State::Option;
        } else if (c == kSb) {
          state_ = State::Sub;
        } else {
          state_ = State::Data;
        }
        return;
      case State::Option: {
        // Agree to what the service will do, refuse what it asks of us;
        // each option is answered once, so offers repeated get no echo.
        std::string answer{static_cast<char>(kIac), 0, static_cast<char>(c)};
        if (verb_ == kWill) answer[1] = static_cast<char>(kDo);
        if (verb_ == kDo) answer[1] = static_cast<char>(kWont);
        if (answer[1] != 0 && !answered_[c]) {
          answered_[c] = true;
          SendRaw(answer);
        }
        state_ = State::Data;
        return;
      }
      case State::Sub:
        if (c == kIac) state_ = State::SubIac;
        return;
      case State::SubIac: state_ = c == kSe ? State::Data : State::Sub; return;
    }
  }

  enum class State : uint8_t { Data, Command, Option, Sub, SubIac };
  int fd_ = -1;
  bool closed_ = false;
  State state_ = State::Data;
  uint8_t verb_ = 0;
  bool answered_[256] = {};
  std::string received_;
};

}  // namespace test
