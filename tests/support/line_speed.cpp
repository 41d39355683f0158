// The bit rate a serial device is set to, as the kernel's termios2 gives
// it (7200, 14400 and the like have no classic constant). termios2 lives in
// the kernel's headers, which clash with <termios.h>; this file keeps the
// two apart from the tests that include the latter.
#include "tests/support/line_speed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace test {

bool LineSpeed(int fd, uint32_t& baud) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  baud = t.c_ospeed;
  return true;
}

}  // namespace test
