// Giving the time slice away is a short sleep. Ten milliseconds is one step
// of the DOS hundredths, so a wait ends at most that late, while a long wait
// wakes only 100 times a second.
#include "platform/multitasker.h"

#include <ctime>

#include "platform/sys.h"

namespace platform {

uint8_t DetectMultitaskerKind() { return 0; }

void GiveAwayTimeSlice() {
  struct timespec ts {0, kTimeSliceNanoseconds};
  sys::Nanosleep(&ts, nullptr);
}

void PauseForClock() {
  struct timespec ts {0, kClockPollNanoseconds};
  sys::Nanosleep(&ts, nullptr);
}

}  // namespace platform
