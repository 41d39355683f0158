// Waits in clock ticks of about 55 ms, measured by one of three clocks that
// the BBS configuration chooses, giving the processor away between looks at
// the clock. Every wait first waits for the clock's next change (the edge)
// and counts from there.
#pragma once

#include <cstdint>

namespace host {

enum : uint8_t { kClockServices = 0, kDosTime = 1, kBiosTickCount = 2 };

// Set once by DetectMultitasker: 0 none found (always, on Linux).
extern uint8_t MultitaskerKind;
// The clock TickDelay uses: kDosTime from start-up until the configuration
// is loaded, then the configuration's byte. Any other value: no wait.
extern uint8_t DelayMethod;

void DetectMultitasker();
void ReleaseTimeSlice();
void TickDelay(int16_t ticks);

}  // namespace host
