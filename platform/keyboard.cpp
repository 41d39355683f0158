// The raw mode is kept where a signal handler can put it back: the ending
// signals' put-back only restores the saved modes.
#include "platform/keyboard.h"

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/endsignals.h"
#include "platform/sys.h"

namespace platform::keyboard {
namespace {

// The keyboard's mode before Open made it raw.
bool raw = false;
struct termios savedModes {};

// Async-signal-safe: the terminal goes back before the signal ends the
// program.
void PutModesBack() {
  if (raw) (void)sys::TcSetAttr(0, TCSANOW, &savedModes);
}

}  // namespace

bool Open(std::string& reason) {
  struct stat st {};
  if (sys::Fstat(0, &st) != 0) {
    reason = "standard input is not open";
    return false;
  }
  if (raw) return true;
  // A pipe, a file or a host's socket: nobody sits at a keyboard there, and
  // the party at its other end could play a caller who was never called.
  if (sys::TcGetAttr(0, &savedModes) != 0) {
    reason = "standard input is not a terminal";
    return false;
  }
  struct termios modes = savedModes;
  modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  // Ctrl-Z would stop the program with the terminal still raw: it is a key.
  modes.c_cc[VSUSP] = _POSIX_VDISABLE;
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  endsignals::Arm(&PutModesBack);
  // Modes the terminal refuses leave it as it was: keys then come a line at
  // a time, which the door's line input still takes.
  raw = true;
  if (sys::TcSetAttr(0, TCSANOW, &modes) != 0) raw = false;
  return true;
}

void Restore() {
  if (!raw) return;
  (void)sys::TcSetAttr(0, TCSANOW, &savedModes);
  raw = false;
}

int ReadKeys(uint8_t* buf, size_t n, int waitMs) {
  pollfd p{0, POLLIN, 0};
  int r = sys::Poll(&p, 1, waitMs < 0 ? 0 : waitMs);
  if (r <= 0) return 0;  // nothing yet, or a signal cut the wait short
  if ((p.revents & POLLNVAL) != 0) return -1;
  ssize_t got = sys::Read(0, buf, n);
  if (got > 0) return static_cast<int>(got);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return -1;  // the end of input, or a terminal that hung up (EIO)
}

namespace {

// Waits for the next key in slices, so that an ending signal the program
// takes itself ends the wait; false then.
bool KeyComing() {
  for (;;) {
    if (endsignals::Pending() != 0) return false;
    pollfd p{0, POLLIN, 0};
    const int r = sys::Poll(&p, 1, 100);
    if (r > 0 || (r < 0 && errno != EINTR)) return true;  // the read tells the rest
  }
}

}  // namespace

util::ShortStr ReadLine() {
  util::ShortStr line(255);
  for (;;) {
    if (!KeyComing()) break;
    char c;
    ssize_t r = sys::Read(0, &c, 1);
    if (r <= 0 || c == '\n' || (c == '\r' && raw)) break;
    if (c != '\r') line.Append(c);
  }
  return line;
}

}  // namespace platform::keyboard
