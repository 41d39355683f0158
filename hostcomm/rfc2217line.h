// The caller's modem on a serial server over the network, driven through
// the telnet COM-PORT-OPTION (RFC 2217): the port is set as the serial line
// sets a local one (the speed of the speed code, 8N1, RTS/CTS when the
// speed is fixed), DCD comes from the server's modem-state notifications,
// a DTR drop is the hang-up and the input purge is the server's. A server
// that will not speak the option or report DCD is a line without modem
// lines, on which no callback can be proven: it is refused at set-up.
#pragma once

#include <cstdint>
#include <string>

#include "hostcomm/config.h"
#include "hostcomm/line.h"

namespace hostcomm::rfc2217line {

// Connects, agrees on the option and learns DCD, each within a bounded
// time; false with `reason` when the server cannot serve the door.
bool Setup(const LineConfig& config, std::string& reason);
const LineOps& Ops();

// telver-check's talk with the modem there, set as the door's OpenPort
// sets it, Ops() to talk through; `speed` is what the server says the port
// runs at (0: it did not say). The port's settings as the server had them
// are asked first: EndModemCheck, and an ending signal before it, set them
// again, and EndModemCheck closes the connection.
bool BeginModemCheck(const std::string& host, uint16_t port, int16_t speedCode, int16_t fixedSpeed, uint32_t& speed,
                     std::string& reason);
void EndModemCheck();

}  // namespace hostcomm::rfc2217line
