/*
 * Thin calls on a serial descriptor that turn a failure into the errno left by the failing call,
 * while Read and Write hand back the plain count or -1. Settings are changed by reading the
 * present modes, altering some bits and writing the result back, so the other settings survive. No
 * state is held here between calls: the caller keeps the descriptor and, for an inherited one, the
 * Kept record that Adopt fills and GiveBack needs.
 */
#include "platform/serialport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdint>

#include "platform/sys.h"

namespace platform::serialport {
namespace {

int Result(int r) { return r == 0 ? 0 : errno; }

int ModemLineRequest(int fd, unsigned long request, int bits) { return Result(sys::Ioctl(fd, request, &bits)); }

}  // namespace

int Open(const std::string& device, bool readOnly, int& fd) {
  fd = sys::Open(device.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_NOCTTY | O_NONBLOCK, 0);
  return fd < 0 ? errno : 0;
}

void Close(int fd) {
  if (fd >= 0) sys::Close(fd);
}

int Lock(int fd) { return Result(sys::Flock(fd, LOCK_EX | LOCK_NB)); }

int IsTerminal(int fd) {
  termios t{};
  return Result(sys::TcGetAttr(fd, &t));
}

int MakeRaw(int fd) {
  termios t{};
  if (sys::TcGetAttr(fd, &t) != 0) return errno;
  cfmakeraw(&t);
  // CSIZE is a field of several bits, so it is cleared before CS8 goes in. cfmakeraw leaves CSTOPB
  // and CRTSCTS as they were, hence the clearing by hand.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // VMIN 1: with O_NONBLOCK an empty queue reads as EAGAIN (VMIN 0 would
  // read 0 whenever nothing is there).
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return Result(sys::TcSetAttr(fd, TCSANOW, &t));
}

int SetHardwareFlow(int fd, bool on) {
  termios t{};
  if (sys::TcGetAttr(fd, &t) != 0) return errno;
  if (on) {
    t.c_cflag |= CRTSCTS;
  } else {
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  }
  return Result(sys::TcSetAttr(fd, TCSANOW, &t));
}

int Adopt(int fd, Kept& kept) {
  kept.flags = sys::FcntlFlags(fd, F_GETFL, 0);
  if (kept.flags < 0) return errno;
  if (int err = IsTerminal(fd); err != 0) return err;
  if (int err = GetModes(fd, kept.modes); err != 0) return err;
  // Set last, so that a descriptor refused by an earlier step keeps the flags its host gave it.
  return Result(sys::FcntlFlags(fd, F_SETFL, kept.flags | O_NONBLOCK));
}

void GiveBack(int fd, const Kept& kept) {
  (void)SetModes(fd, kept.modes);
  (void)sys::FcntlFlags(fd, F_SETFL, kept.flags);
}

int ProbeModemLines(int fd, bool& present) {
  int status = 0;
  present = sys::Ioctl(fd, TIOCMGET, &status) == 0;
  // These two errors leave `present` false and still count as an answer; others go to the caller.
  if (present || errno == ENOTTY || errno == EINVAL) return 0;
  return errno;
}

int ReadCarrier(int fd, bool& carrier) {
  int status = 0;
  if (sys::Ioctl(fd, TIOCMGET, &status) != 0) return errno;
  carrier = (status & TIOCM_CAR) != 0;
  return 0;
}

int SetDtr(int fd, bool up) { return ModemLineRequest(fd, up ? TIOCMBIS : TIOCMBIC, TIOCM_DTR); }

int RaiseDtrAndRts(int fd) { return ModemLineRequest(fd, TIOCMBIS, TIOCM_DTR | TIOCM_RTS); }

ssize_t Read(int fd, void* buf, size_t n) { return sys::Read(fd, buf, n); }

ssize_t Write(int fd, const void* buf, size_t n) { return sys::Write(fd, buf, n); }

int FlushInput(int fd) {
  // TCFLSH takes the queue selector itself as its argument, not a pointer to it, hence the casts.
  return Result(sys::Ioctl(fd, TCFLSH, reinterpret_cast<void*>(static_cast<intptr_t>(TCIFLUSH))));
}

int QueuedOutput(int fd, int& bytes) {
  bytes = 0;
  return Result(sys::Ioctl(fd, TIOCOUTQ, &bytes));
}

}  // namespace platform::serialport
