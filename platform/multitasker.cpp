// Giving the time slice away is a short sleep. Ten milliseconds is one step
// of the DOS hundredths, so a wait ends at most that late, while a long wait
// wakes only 100 times a second.
#include "platform/multitasker.h"

#include <ctime>

#include "platform/console.h"
#include "platform/sys.h"

namespace platform {
namespace {

constinit WaitHook waitHook = nullptr;

}  // namespace

void SetWaitHook(WaitHook hook) { waitHook = hook; }

void BeforeWait() {
  console::WriteOut();
  if (waitHook != nullptr) waitHook();
}

void GiveAwayTimeSlice() {
  BeforeWait();
  struct timespec ts {
    0, kTimeSliceNanoseconds
  };
  sys::Nanosleep(&ts, nullptr);
}

void PauseForClock() {
  BeforeWait();
  struct timespec ts {
    0, kClockPollNanoseconds
  };
  sys::Nanosleep(&ts, nullptr);
}

}  // namespace platform
