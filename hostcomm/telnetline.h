// The simulated telnet line: a listener for one telnet client, who plays
// the caller, and the two simulated modems between the door and that
// client. The line moves on (socket input, rings, time-outs) only while the
// service answers a question, so the connect text reaches the door's input
// after the door's last purge, as from a real modem.
#pragma once

#include <cstdint>
#include <string>

#include "hostcomm/config.h"
#include "hostcomm/line.h"

namespace hostcomm::telnetline {

// Binds and listens; the caller is awaited by the first OpenPort.
bool Setup(const LineConfig& config, std::string& reason);
const LineOps& Ops();
// The port listened on (the one taken when the value said 0).
uint16_t ListeningPort();

}  // namespace hostcomm::telnetline
