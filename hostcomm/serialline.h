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

// A port's whole termios2, as bytes: the kernel's header clashes with
// <termios.h>.
struct PortModes {
  alignas(8) unsigned char bytes[64];
};
bool GetPortModes(int fd, PortModes& out);
bool SetPortModes(int fd, const PortModes& modes);

// Line speed through the kernel's termios2, which takes any rate (7200,
// 14400 and the like have no classic constant).
bool SetLineSpeed(int fd, uint32_t baud);
bool GetLineSpeed(int fd, uint32_t& baud);

}  // namespace hostcomm::serialline
