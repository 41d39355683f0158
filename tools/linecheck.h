// telver-check's look at the caller's line: HOSTCOMM as the host will give
// it to the door, and the modem on a serial device or behind a serial
// server, named by --modem or by HOSTCOMM, asked at the port settings of
// CONFIG.SL2 (tools/modemcheck).
#pragma once

#include <string>

namespace tools {

struct ModemToAsk {
  std::string device;   // a device or rfc2217:HOST:PORT; empty: none
  std::string namedBy;  // "--modem", "HOSTCOMM"
};

// HOSTCOMM's line; a serial device or server it names becomes `modem` when
// none was named on the command line.
void CheckLine(ModemToAsk& modem);
// `configLoaded`: CONFIG.SL2 was read, so its port speed is known.
void CheckModem(const ModemToAsk& modem, bool configLoaded);

}  // namespace tools
