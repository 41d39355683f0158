// Waits of the host service's lines: on one descriptor for input or for
// room to write, and plain sleeps. Both go through the system-call table,
// so a test's clock and its faults reach them too.
#pragma once

namespace platform {

struct Readiness {
  bool input = false;
  bool output = false;
  // The other end has gone, or the descriptor is in error.
  bool hungUp = false;
};

// Waits up to timeoutMs (0: only a look) for `fd` to have input or take
// output, as asked: 1 when something is ready, with `ready` filled in; 0
// when the time ran out; -1 with errno, EINTR when a signal cut the wait
// short.
int WaitOn(int fd, bool input, bool output, int timeoutMs, Readiness& ready);

// Sleeps about `ms` milliseconds, going on after a signal.
void SleepMs(int ms);

}  // namespace platform
