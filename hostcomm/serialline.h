// The serial line: a real modem on a serial device, or a pseudo-terminal
// standing in for one. Raw 8N1, the speed of the speed code, RTS/CTS when
// the speed is fixed, DCD as carrier and a DTR drop as hang-up. Without
// modem lines carrier means that the other end has not hung up.
#pragma once

#include <cstdint>
#include <string>

#include "hostcomm/config.h"
#include "hostcomm/line.h"

namespace hostcomm::serialline {

bool Setup(const LineConfig& config, std::string& reason);
const LineOps& Ops();

// The bit rate of a speed code, 0 for a code that leaves the speed alone.
uint32_t SpeedOfCode(int16_t code);

// Whether a serial device has modem lines (DCD above all), for a check
// before the door goes live: false with `reason` when it cannot be looked
// at. Opens the device for a moment without waiting for DCD and changes
// none of its settings.
bool LooksForModemLines(const std::string& device, bool& modemLines, std::string& reason);

}  // namespace hostcomm::serialline
