// termios2 lives in the kernel's headers, which clash with <termios.h>;
// this file keeps the two apart.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/serialport.h"
#include "platform/sys.h"

namespace platform::serialport {

int SetSpeed(int fd, uint32_t baud) {
  struct termios2 t {};
  if (sys::Ioctl(fd, TCGETS2, &t) != 0) return errno;
  // The output rate sits in the CBAUD bits and the input rate in the same bits moved up by
  // IBSHIFT. Both are cleared first, or old rate bits would mix with BOTHER, which tells the
  // kernel to take the plain numbers below.
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  return sys::Ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno;
}

int GetSpeed(int fd, uint32_t& baud) {
  struct termios2 t {};
  if (sys::Ioctl(fd, TCGETS2, &t) != 0) return errno;
  // Only the output rate is reported; SetSpeed sets both directions alike.
  baud = t.c_ospeed;
  return 0;
}

// GetModes copies the whole structure into the bytes and would write past them if it were larger.
static_assert(sizeof(struct termios2) <= sizeof(PortModes::bytes));

int GetModes(int fd, PortModes& out) {
  struct termios2 t {};
  if (sys::Ioctl(fd, TCGETS2, &t) != 0) return errno;
  std::memcpy(out.bytes, &t, sizeof t);
  return 0;
}

int SetModes(int fd, const PortModes& modes) {
  struct termios2 t {};
  std::memcpy(&t, modes.bytes, sizeof t);
  return sys::Ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno;
}

}  // namespace platform::serialport
