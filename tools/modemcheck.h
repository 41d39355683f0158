// telver-check's talk with the node's modem: whether it can prove a
// callback before a caller finds out that it cannot. The modem is on a
// serial device or behind a serial server (rfc2217:HOST:PORT); the port is
// opened as the door's line opens it (the device's lock, the server's
// option and DCD) at the speed CONFIG.SL2 gives, and each step waits a
// bounded time for a plain answer: "AT", the escape guard time (S12), DCD
// with no call, and "AT" again after DTR was dropped for half a second.
// The modem is left as it was found: nothing is dialled, nothing stored
// (never AT&W, never ATZ), and the port gets its own settings back. What
// the line says meanwhile (a speed the port kept, a lost connection) is a
// finding of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct ModemFinding {
  enum class Kind : uint8_t { Say, Warning, Problem };
  Kind kind;
  std::string text;
};

// `where` names a serial server, rfc2217:HOST:PORT, rather than a device.
bool NamesServer(std::string_view where);

// Asks the modem at `where` (a device, or a server), which `named`
// ("--modem", "HOSTCOMM") gave, at the port settings of `speedCode` and
// `fixedSpeed`.
std::vector<ModemFinding> AskModem(const std::string& where, const std::string& named, int16_t speedCode,
                                   int16_t fixedSpeed);

}  // namespace tools
