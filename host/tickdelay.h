// Waits in clock ticks of about 55 ms, measured by one of three clocks that
// the BBS configuration chooses, giving the processor away between looks at
// the clock. Every wait first waits for the clock's next change (the edge)
// and counts from there.
#pragma once

#include <cstdint>

namespace host {

enum : uint8_t { kClockServices = 0, kDosTime = 1, kBiosTickCount = 2 };

// The clock TickDelay uses: kDosTime from start-up until the configuration
// is loaded, then the configuration's byte. Any other value: no wait.
extern uint8_t DelayMethod;

// The module's start-up: the DOS time until the configuration chooses.
// No multitasker is looked for: on Linux the time slice is given away by
// sleeping, whoever runs beside the program.
void TickDelayStartup();

// The door's silence after its modem escape before the hang-up command:
// a modem's escape guard time must be shorter (telver-check's limit).
inline constexpr int16_t kEscapeGuardTicks = 10;

void ReleaseTimeSlice();
void TickDelay(int16_t ticks);

}  // namespace host
