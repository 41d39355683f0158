// termios2 lives in the kernel's headers, which clash with <termios.h>;
// this file keeps the two apart.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cstdint>
#include <cstring>

#include "hostcomm/serialline.h"
#include "platform/sys.h"

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace hostcomm::serialline {

bool SetLineSpeed(int fd, uint32_t baud) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  // Both rate fields must be emptied first: a leftover code bit ORed with BOTHER would select a
  // fixed rate instead.
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  // With BOTHER the kernel takes the rate from c_ispeed and c_ospeed as plain bits per second.
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  return ioctl(fd, TCSETS2, &t) == 0;
}

bool GetLineSpeed(int fd, uint32_t& baud) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  baud = t.c_ospeed;
  return true;
}

// The copies below move a whole termios2 through the byte buffer, so it must fit.
static_assert(sizeof(struct termios2) <= sizeof(PortModes::bytes));

bool GetPortModes(int fd, PortModes& out) {
  struct termios2 t {};
  if (platform::sys::Ioctl(fd, TCGETS2, &t) != 0) return false;
  std::memcpy(out.bytes, &t, sizeof t);
  return true;
}

// `modes` must come from a successful GetPortModes: every setting, speeds included, is overwritten
// at once, without waiting for queued output.
bool SetPortModes(int fd, const PortModes& modes) {
  struct termios2 t {};
  std::memcpy(&t, modes.bytes, sizeof t);
  return platform::sys::Ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace hostcomm::serialline
