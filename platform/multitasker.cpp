// Giving the time slice away is a short sleep. Five milliseconds keeps a
// wait's end within half a hundredth of a second of the clock's change while
// a long wait wakes only 200 times a second.
#include "platform/multitasker.h"

#include <ctime>

#include "platform/sys.h"

namespace platform {

uint8_t DetectMultitaskerKind() { return 0; }

void GiveAwayTimeSlice() {
  struct timespec ts {0, 5'000'000};
  sys::Nanosleep(&ts, nullptr);
}

}  // namespace platform
