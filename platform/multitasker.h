// The multitasker stand-in: Linux is no multitasker the programs look for,
// and giving the time slice away means sleeping briefly, so that a wait
// costs no processor time.
#pragma once

namespace platform {

// How long a given-away time slice lasts, and the far shorter pause between
// two looks at a clock that is about to change.
inline constexpr long kTimeSliceNanoseconds = 10'000'000;
inline constexpr long kClockPollNanoseconds = 1'000'000;

// Every wait of the programs passes through the two calls below, so output
// collected for the screens is written there before the process sleeps: the
// local console's first, then the hook's (the caller's line, which the host
// service sets; null for none).
using WaitHook = void (*)();
void SetWaitHook(WaitHook hook);
// What the waits do first; also for other code that is about to block.
void BeforeWait();

void GiveAwayTimeSlice();
// Waiting for a clock's next change: keeps the change seen within a
// millisecond without spinning a processor for up to a whole tick.
void PauseForClock();

}  // namespace platform
