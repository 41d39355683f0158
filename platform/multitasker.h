// The multitasker stand-in: Linux is no multitasker the programs look for,
// and giving the time slice away means sleeping briefly, so that a wait
// costs no processor time.
#pragma once

#include <cstdint>

namespace platform {

// The kind of multitasker found: always 0 (none) here.
uint8_t DetectMultitaskerKind();
void GiveAwayTimeSlice();

}  // namespace platform
