// The device (platform/serialport) is opened without waiting for DCD and
// kept in CLOCAL, so a carrier loss never signals the process: carrier is
// read explicitly. Output is collected and written a few kilobytes at a
// time or when the door waits, and a door's wait begins once it has left
// the port; a write or a drain that makes no progress for the
// stalled-write time ends the call. A line lost to an error says its cause
// on the console once; a hang-up that could not be made leaves the call
// standing, so the door never dials over a call it did not end.
#include "hostcomm/serialline.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/endsignals.h"
#include "platform/exit.h"
#include "platform/hostservice.h"
#include "platform/serialport.h"
#include "platform/waits.h"

namespace hostcomm::serialline {
namespace {

struct State {
  int fd = -1;
  std::string device;
  bool modemLines = false;
  bool toldNoModemLines = false;
  bool lost = false;
  // DTR could not be dropped: the call stands as far as anyone can tell.
  bool hangUpFailed = false;
  // Bytes were written since the last drain.
  bool undrained = false;
  std::deque<uint8_t> input;
  std::string out;
  uint32_t stalledWriteMs = 20000;
  // A descriptor the host handed over: its modes and flags go back at the
  // end, and it stays open, the host's.
  bool inherited = false;
  platform::serialport::Kept kept;
};

State line;
platform::ExitHook previousHook = nullptr;

void Say(const std::string& what) { Tell(line.device + ": " + what); }

// The line is gone for the rest of the run; `why`, when there is more to it
// than the other end hanging up, is said once.
void Lose(const std::string& why) {
  if (line.lost) return;
  line.lost = true;
  if (!why.empty()) Say("line lost: " + why);
}

std::string Stalled() { return "the port took nothing for " + std::to_string(StallMs(line.stalledWriteMs)) + " ms"; }

// Reads what has arrived; a device that reports an error or its end is lost.
void ReadAvailable() {
  if (line.lost) return;
  uint8_t buf[512];
  for (int rounds = 0; rounds < 8; ++rounds) {
    ssize_t n = platform::serialport::Read(line.fd, buf, sizeof buf);
    if (n > 0) {
      line.input.insert(line.input.end(), buf, buf + n);
      if (static_cast<size_t>(n) < sizeof buf) return;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // A pseudo-terminal reads EIO once its other end has closed: that is
    // its hang-up, not a fault.
    bool hungUp = n == 0 || (!line.modemLines && errno == EIO);
    Lose(hungUp ? std::string() : Failed("read", errno));
    return;
  }
}

void Open(uint16_t, int16_t speedCode, uint16_t, int16_t fixedSpeed) {
  if (!line.modemLines && !line.toldNoModemLines) {
    // Without DCD the end of a call cannot be seen, so the door never dials
    // here: the sysop learns why before the first caller does.
    line.toldNoModemLines = true;
    Tell(line.device + " has no modem lines: callbacks cannot be verified on it");
  }
  if (line.lost) return;
  // The door relies on the line working at this speed afterwards: a port
  // left otherwise is said, with the speed it kept.
  if (int err = platform::serialport::SetHardwareFlow(line.fd, fixedSpeed != 0); err != 0)
    Say(std::string("cannot turn RTS/CTS flow control ") + (fixedSpeed != 0 ? "on" : "off") + ": " +
        std::strerror(err));
  uint32_t baud = SpeedOfCode(speedCode);
  if (baud == 0) return;
  if (int err = platform::serialport::SetSpeed(line.fd, baud); err != 0) {
    uint32_t kept = 0;
    std::string left = platform::serialport::GetSpeed(line.fd, kept) == 0 ? "left at " + std::to_string(kept) + " bit/s"
                                                                          : std::string("its speed unknown");
    Say("cannot set " + std::to_string(baud) + " bit/s: " + std::strerror(err) + "; " + left);
  }
}

bool Carrier() {
  // The door asks whether a hang-up ended the call: one that could not be
  // made did not.
  if (line.hangUpFailed) return true;
  if (line.lost) return false;
  if (line.modemLines) {
    bool carrier = false;
    if (int err = platform::serialport::ReadCarrier(line.fd, carrier); err != 0) {
      Lose(Failed("reading the modem lines", err));
      return false;
    }
    return carrier;
  }
  // A pseudo-terminal: the other end has hung up when its side is closed.
  // A look that fails tells nothing, and the next one looks again.
  platform::Readiness ready;
  return platform::WaitOn(line.fd, false, false, 0, ready) <= 0 || !ready.hungUp;
}

void HangUp() {
  if (!line.modemLines) return;
  if (line.lost) {
    // Nothing reaches the modem now: the call may still stand.
    line.hangUpFailed = true;
    return;
  }
  if (int err = platform::serialport::SetDtr(line.fd, false); err != 0) {
    line.hangUpFailed = true;
    Say(std::string("cannot hang up, DTR not dropped: ") + std::strerror(err));
    return;
  }
  platform::SleepMs(500);
  if (int err = platform::serialport::SetDtr(line.fd, true); err != 0)
    Lose(Failed("raising DTR after the hang-up", err));
}

bool KeyReady(int waitMs) {
  if (!line.input.empty()) return true;
  if (line.lost) return NoKeyOnLostLine(waitMs);
  // A wait cut short or failed is a wait with nothing come: the reads and
  // the carrier say when the line has gone.
  platform::Readiness ready;
  if (platform::WaitOn(line.fd, true, false, waitMs, ready) > 0 && ready.input) ReadAvailable();
  return !line.input.empty();
}

uint8_t ReadKey() { return NextKey(line.input, ReadAvailable); }

void Flush() {
  if (line.out.empty()) return;
  // The local console shows what it can before the caller gets it.
  platform::console::WriteOut();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(line.out.data());
  size_t n = line.out.size();
  size_t done = 0;
  int64_t deadline = StallDeadline(line.stalledWriteMs);
  while (done < n && !line.lost) {
    ssize_t w = platform::serialport::Write(line.fd, bytes + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      line.undrained = true;
      deadline = StallDeadline(line.stalledWriteMs);
      continue;
    }
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Flow control held or the far end not reading: wait, but only so
      // long before the line counts as lost, never for ever.
      deadline = StallDeadline(line.stalledWriteMs, deadline);
      int64_t left = deadline - platform::MonotonicMs();
      if (left <= 0) {
        Lose(Stalled());
        break;
      }
      // In slices: a pseudo-terminal can take output again without waking
      // a poll for it. A failed wait is a slice that was not slept.
      platform::Readiness ready;
      if (platform::WaitOn(line.fd, false, true, static_cast<int>(left < 50 ? left : 50), ready) < 0)
        platform::SleepMs(1);
      continue;
    }
    // A pseudo-terminal whose other end has closed fails with EIO too.
    Lose(w == 0 || (!line.modemLines && errno == EIO) ? std::string() : Failed("write", errno));
  }
  line.out.clear();
}

void Send(const uint8_t* bytes, size_t n) {
  if (line.lost) return;
  line.out.append(reinterpret_cast<const char*>(bytes), n);
  if (line.out.size() >= kCollectBytes) Flush();
}

void Close() { Flush(); }

void PurgeInput() {
  if (!line.lost) {
    if (int err = platform::serialport::FlushInput(line.fd); err != 0) Lose(Failed("flushing the input", err));
  }
  line.input.clear();
}

bool OutputEmpty() {
  return line.lost || NothingQueued(!line.out.empty(), &platform::serialport::QueuedOutput, line.fd);
}

// The kernel's output queue empties at the line's speed: the wait follows
// it in short slices while it shrinks.
void Drain() {
  Flush();
  if (!line.undrained || line.lost) return;
  line.undrained = false;
  int last = -1;
  int64_t deadline = StallDeadline(line.stalledWriteMs);
  for (;;) {
    // A queue that cannot be asked ends the wait: the door's own waits
    // still come, only not counted from the wire.
    int queued = 0;
    if (platform::serialport::QueuedOutput(line.fd, queued) != 0 || queued <= 0) return;
    deadline = last < 0 || queued < last ? StallDeadline(line.stalledWriteMs)
                                         : StallDeadline(line.stalledWriteMs, deadline);
    last = queued;
    if (platform::MonotonicMs() >= deadline) {
      Lose(Stalled());  // flow control held for good, as for a stalled write
      return;
    }
    platform::SleepMs(5);
  }
}

// A signal that ends the door gives the host its descriptor back too.
void GiveBackAtSignal() { platform::serialport::GiveBack(line.fd, line.kept); }

void Shutdown() {
  if (line.inherited) {
    platform::endsignals::Disarm(&GiveBackAtSignal);
    platform::serialport::GiveBack(line.fd, line.kept);
  } else {
    platform::serialport::Close(line.fd);
  }
  line = State{};
}

// At every end of the program the host gets its descriptor back as it
// handed it over. Installed before every module's hook, it runs last,
// after the port was closed.
void GiveBackAtExit() {
  platform::SetExitHook(previousHook);
  if (line.inherited) Shutdown();
}

constexpr LineOps kOps = {
    .open = Open,
    .close = Close,
    .carrier = Carrier,
    .hangUp = HangUp,
    .keyReady = KeyReady,
    .readKey = ReadKey,
    .send = Send,
    .purgeInput = PurgeInput,
    .outputEmpty = OutputEmpty,
    .drain = Drain,
    .shutdown = Shutdown,
    .flush = Flush,
};

}  // namespace

uint32_t SpeedOfCode(int16_t code) { return platform::hostservice::BitsPerSecond(code); }

namespace {

// The device opened and locked as this process's own; false with `reason`.
bool OpenDevice(const std::string& device, int& fd, std::string& reason) {
  namespace port = platform::serialport;
  if (int err = port::Open(device, false, fd); err != 0) {
    reason = std::string("cannot open the device: ") + std::strerror(err);
    return false;
  }
  auto fail = [&](const char* what, int err) {
    reason = std::string(what) + std::strerror(err);
    port::Close(fd);
    return false;
  };
  if (int err = port::Lock(fd); err != 0)
    return err == EWOULDBLOCK ? fail("the device is in use: ", EBUSY) : fail("cannot lock the device: ", err);
  if (int err = port::IsTerminal(fd); err != 0) return fail("not a serial device: ", err);
  return true;
}

// The host's descriptor taken up: no lock of our own (the host holds the
// port), its modes kept to be put back.
bool AdoptDescriptor(int fd, std::string& reason) {
  const std::string name = "descriptor " + std::to_string(fd);
  int err = platform::serialport::Adopt(fd, line.kept);
  if (err == EBADF) {
    reason = name + " is not open";
  } else if (err == ENOTTY) {
    reason = name + " is not a terminal";
  } else if (err != 0) {
    reason = "cannot take " + name + " up: " + std::strerror(err);
  }
  if (err != 0) return false;
  line.inherited = true;
  line.fd = fd;
  platform::endsignals::Arm(&GiveBackAtSignal);
  platform::InstallExitHook(&GiveBackAtExit, previousHook);
  return true;
}

}  // namespace

bool Setup(const LineConfig& config, std::string& reason) {
  namespace port = platform::serialport;
  Shutdown();
  const bool inherited = config.kind == LineConfig::Kind::Descriptor;
  int fd = inherited ? config.descriptor : -1;
  if (inherited ? !AdoptDescriptor(fd, reason) : !OpenDevice(config.device, fd, reason)) return false;
  auto fail = [&](const char* what, int err) {
    reason = std::string(what) + std::strerror(err);
    line.fd = fd;
    Shutdown();
    return false;
  };
  if (int err = port::MakeRaw(fd); err != 0) return fail("cannot set the device up: ", err);
  bool modemLines = false;
  if (int err = port::ProbeModemLines(fd, modemLines); err != 0) return fail("cannot read the modem lines: ", err);
  // A modem with DTR down answers nothing the door sends it.
  if (modemLines) {
    if (int err = port::RaiseDtrAndRts(fd); err != 0) return fail("cannot raise DTR and RTS: ", err);
  }
  line.fd = fd;
  line.device = inherited ? "descriptor " + std::to_string(fd) : config.device;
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
  platform::serialport::PortModes modes{};
  bool saved = false;
};

Found found;

// At an ending signal in the middle of the check, as at its end.
void PutFoundModesBack() {
  if (found.saved) (void)platform::serialport::SetModes(found.fd, found.modes);
}

}  // namespace

bool BeginModemCheck(const std::string& device, int16_t speedCode, int16_t fixedSpeed, uint32_t& speed,
                     std::string& reason) {
  namespace port = platform::serialport;
  EndModemCheck();
  if (int err = port::Open(device, true, found.fd); err != 0) {
    reason = std::string("cannot open the device: ") + std::strerror(err);
    return false;
  }
  found.saved = port::GetModes(found.fd, found.modes) == 0;
  platform::endsignals::Arm(&PutFoundModesBack);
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
  port::GetSpeed(line.fd, speed);
  return true;
}

bool HasModemLines() { return line.modemLines; }

void EndModemCheck() {
  if (line.fd >= 0) {
    Flush();
    if (found.saved) platform::serialport::SetModes(line.fd, found.modes);
    Shutdown();
  }
  platform::endsignals::Disarm(&PutFoundModesBack);
  platform::serialport::Close(found.fd);
  found = Found{};
}

}  // namespace hostcomm::serialline
