// The local terminal as the caller's line (HOSTCOMM=console), so a sysop can
// try the door alone: the keyboard plays the caller, the carrier is there
// while standard input is open, and what the door sends the caller is
// dropped, as the local console already shows it. A played Hayes modem
// takes the door's modem strings: the hang-up puts the line on hook, and
// the next dial is answered a tick later with CONNECT.
#pragma once

#include <string>

#include "hostcomm/config.h"
#include "hostcomm/line.h"

namespace hostcomm::consoleline {

// Puts the keyboard in raw mode; false with `reason` when standard input
// is not open or not a terminal, since no sysop sits at it then.
bool Setup(const LineConfig& config, std::string& reason);
const LineOps& Ops();

}  // namespace hostcomm::consoleline
