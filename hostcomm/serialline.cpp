// The device is opened without waiting for DCD and kept in CLOCAL, so a
// carrier loss never signals the process: carrier is read explicitly.
// HUPCL drops DTR should the program die. DSR is never looked at. Output
// is collected and written a few kilobytes at a time or when the door
// waits, and a door's wait begins once it has left the port; a write or a
// drain that makes no progress for the stalled-write time ends the call.
// The modem lines and the output queue are read through the system-call
// table, so tests can play a modem's DCD.
#include "hostcomm/serialline.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "platform/console.h"
#include "platform/hostservice.h"
#include "platform/sys.h"

namespace hostcomm::serialline {
namespace {

struct State {
  int fd = -1;
  std::string device;
  bool modemLines = false;
  bool toldNoModemLines = false;
  bool lost = false;
  // Bytes were written since the last drain.
  bool undrained = false;
  std::deque<uint8_t> input;
  std::string out;
  uint32_t stalledWriteMs = 20000;
};

State line;

void SleepMs(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Reads what has arrived; a device that reports an error or its end is lost.
void ReadAvailable() {
  if (line.lost) return;
  uint8_t buf[512];
  for (int rounds = 0; rounds < 8; ++rounds) {
    ssize_t n = ::read(line.fd, buf, sizeof buf);
    if (n > 0) {
      line.input.insert(line.input.end(), buf, buf + n);
      if (static_cast<size_t>(n) < sizeof buf) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    line.lost = true;  // EIO after the other end hung up, or the device went
    return;
  }
}

void Open(uint16_t, int16_t speedCode, uint16_t, int16_t fixedSpeed) {
  if (!line.modemLines && !line.toldNoModemLines) {
    // Without DCD the end of a call cannot be seen, so the door never dials
    // here: the sysop learns why before the first caller does.
    line.toldNoModemLines = true;
    platform::console::WriteLine(line.device + " has no modem lines: callbacks cannot be verified on it");
  }
  if (line.lost) return;
  termios t{};
  if (tcgetattr(line.fd, &t) == 0) {
    if (fixedSpeed != 0) {
      t.c_cflag |= CRTSCTS;
    } else {
      t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    }
    tcsetattr(line.fd, TCSANOW, &t);
  }
  uint32_t baud = SpeedOfCode(speedCode);
  if (baud != 0) SetLineSpeed(line.fd, baud);
}

bool Carrier() {
  if (line.lost) return false;
  if (line.modemLines) {
    int status = 0;
    if (platform::sys::Ioctl(line.fd, TIOCMGET, &status) != 0) {
      line.lost = true;
      return false;
    }
    return (status & TIOCM_CAR) != 0;
  }
  // A pseudo-terminal: the other end has hung up when its side is closed.
  pollfd p{line.fd, 0, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
  return true;
}

void HangUp() {
  if (line.lost || !line.modemLines) return;
  int dtr = TIOCM_DTR;
  platform::sys::Ioctl(line.fd, TIOCMBIC, &dtr);
  SleepMs(500);
  platform::sys::Ioctl(line.fd, TIOCMBIS, &dtr);
}

bool KeyReady(int waitMs) {
  if (!line.input.empty()) return true;
  if (line.lost) {
    // Nothing can arrive; the wait keeps a loop around this question cheap.
    if (waitMs > 0) ::poll(nullptr, 0, waitMs);
    return false;
  }
  pollfd p{line.fd, POLLIN, 0};
  int rc = ::poll(&p, 1, waitMs);
  if (rc > 0 && (p.revents & POLLIN) != 0) ReadAvailable();
  return !line.input.empty();
}

uint8_t ReadKey() {
  if (line.input.empty()) ReadAvailable();
  if (line.input.empty()) return 0;
  uint8_t c = line.input.front();
  line.input.pop_front();
  return c;
}

void WriteCollected() {
  if (line.out.empty()) return;
  // The local console shows what it can before the caller gets it.
  platform::console::WriteOut();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(line.out.data());
  size_t n = line.out.size();
  size_t done = 0;
  int64_t deadline = NowMs() + line.stalledWriteMs;
  while (done < n && !line.lost) {
    ssize_t w = platform::sys::Write(line.fd, bytes + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      line.undrained = true;
      deadline = NowMs() + line.stalledWriteMs;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Flow control held or the far end not reading: wait, but only so
      // long before the line counts as lost, never for ever.
      int64_t left = deadline - NowMs();
      if (left <= 0) {
        line.lost = true;
        break;
      }
      // In slices: a pseudo-terminal can take output again without waking
      // a poll for it.
      pollfd p{line.fd, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left < 50 ? left : 50));
      continue;
    }
    line.lost = true;
  }
  line.out.clear();
}

void Send(const uint8_t* bytes, size_t n) {
  if (line.lost) return;
  line.out.append(reinterpret_cast<const char*>(bytes), n);
  if (line.out.size() >= kCollectBytes) WriteCollected();
}

void Close() { WriteCollected(); }

void PurgeInput() {
  if (!line.lost) platform::sys::Ioctl(line.fd, TCFLSH, reinterpret_cast<void*>(static_cast<intptr_t>(TCIFLUSH)));
  line.input.clear();
}

bool OutputEmpty() {
  if (line.lost) return true;
  if (!line.out.empty()) return false;
  int queued = 0;
  if (platform::sys::Ioctl(line.fd, TIOCOUTQ, &queued) != 0) return true;
  return queued == 0;
}

// The kernel's output queue empties at the line's speed: the wait follows
// it in short slices while it shrinks.
void Drain() {
  WriteCollected();
  if (!line.undrained || line.lost) return;
  line.undrained = false;
  int last = -1;
  int64_t deadline = NowMs() + line.stalledWriteMs;
  for (;;) {
    int queued = 0;
    if (platform::sys::Ioctl(line.fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    if (last < 0 || queued < last) deadline = NowMs() + line.stalledWriteMs;
    last = queued;
    if (NowMs() >= deadline) {
      line.lost = true;  // flow control held for good, as for a stalled write
      return;
    }
    SleepMs(5);
  }
}

void Shutdown() {
  if (line.fd >= 0) ::close(line.fd);
  line = State{};
}

constexpr LineOps kOps = {Open, Close, Carrier, HangUp, KeyReady, ReadKey, Send, PurgeInput,
                          OutputEmpty, Drain, Shutdown, WriteCollected};

}  // namespace

uint32_t SpeedOfCode(int16_t code) { return platform::hostservice::BitsPerSecond(code); }

namespace {

// Whether the device has modem lines: a pseudo-terminal answers TIOCMGET
// with ENOTTY or EINVAL, which means none rather than an error. False, with
// errno, when the lines cannot be read for another reason.
bool ProbeModemLines(int fd, bool& modemLines) {
  int status = 0;
  if (platform::sys::Ioctl(fd, TIOCMGET, &status) == 0) {
    modemLines = true;
    return true;
  }
  modemLines = false;
  return errno == ENOTTY || errno == EINVAL;
}

}  // namespace

bool Setup(const LineConfig& config, std::string& reason) {
  Shutdown();
  int fd = ::open(config.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = std::string("cannot open the device: ") + std::strerror(errno);
    return false;
  }
  auto fail = [&](const char* what) {
    reason = std::string(what) + std::strerror(errno);
    ::close(fd);
    return false;
  };
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      errno = EBUSY;
      return fail("the device is in use: ");
    }
    return fail("cannot lock the device: ");
  }
  termios t{};
  if (tcgetattr(fd, &t) != 0) return fail("not a serial device: ");
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // VMIN 1: with O_NONBLOCK an empty queue reads as EAGAIN, so a read of 0
  // only ever means a hang-up (VMIN 0 reads 0 whenever nothing is there).
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return fail("cannot set the device up: ");
  bool modemLines = false;
  if (!ProbeModemLines(fd, modemLines)) return fail("cannot read the modem lines: ");
  if (modemLines) {
    int up = TIOCM_DTR | TIOCM_RTS;
    platform::sys::Ioctl(fd, TIOCMBIS, &up);
  }
  line.fd = fd;
  line.device = config.device;
  line.modemLines = modemLines;
  line.stalledWriteMs = config.stalledWriteMs;
  return true;
}

const LineOps& Ops() { return kOps; }

namespace {

// The port as a modem check found it, on a descriptor of its own that stays
// open through the check, so that the port's last close (and the DTR drop
// of its HUPCL) comes only at the end, as it would have without the check.
struct Found {
  int fd = -1;
  PortModes modes{};
  bool saved = false;
};

Found found;

}  // namespace

bool BeginModemCheck(const std::string& device, int16_t speedCode, int16_t fixedSpeed, uint32_t& speed,
                     std::string& reason) {
  EndModemCheck();
  found.fd = platform::sys::Open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
  if (found.fd < 0) {
    reason = std::string("cannot open the device: ") + std::strerror(errno);
    return false;
  }
  found.saved = GetPortModes(found.fd, found.modes);
  LineConfig config;
  config.kind = LineConfig::Kind::Serial;
  config.device = device;
  if (!Setup(config, reason)) {
    EndModemCheck();
    return false;
  }
  line.toldNoModemLines = true;  // the check says it in its own words
  Open(0, speedCode, 0, fixedSpeed);
  speed = 0;
  GetLineSpeed(line.fd, speed);
  return true;
}

bool HasModemLines() { return line.modemLines; }

void EndModemCheck() {
  if (line.fd >= 0) {
    WriteCollected();
    if (found.saved) SetPortModes(line.fd, found.modes);
    Shutdown();
  }
  if (found.fd >= 0) platform::sys::Close(found.fd);
  found = Found{};
}

}  // namespace hostcomm::serialline
