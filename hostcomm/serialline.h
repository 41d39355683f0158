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

// telver-check's talk with the modem before the door goes live: the port
// opened and locked as Setup opens it and set as the door's OpenPort sets
// it (the speed of `speedCode`, RTS/CTS with `fixedSpeed`), Ops() to talk
// through; `speed` is what the port then runs at. False with `reason`
// when the door could not have the port either. EndModemCheck puts back
// the modes the port had before and closes it.
bool BeginModemCheck(const std::string& device, int16_t speedCode, int16_t fixedSpeed, uint32_t& speed,
                     std::string& reason);
bool HasModemLines();
void EndModemCheck();

}  // namespace hostcomm::serialline
