// telver-check's talk with the node's modem: whether it can prove a
// callback before a caller finds out that it cannot. The port is opened as
// the door opens it (the same lock) at the speed CONFIG.SL2 gives, and each
// step waits a bounded time for a plain answer: "AT", the escape guard time
// (S12), DCD with no call, and "AT" again after DTR was dropped for half a
// second. The modem is left as it was found: nothing is dialled, nothing
// stored (never AT&W, never ATZ), and the port gets its own modes back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct ModemFinding {
  enum class Kind : uint8_t { Say, Warning, Problem };
  Kind kind;
  std::string text;
};

// Asks the modem on `device`, which `named` ("--modem", "HOSTCOMM") gave,
// at the port settings of `speedCode` and `fixedSpeed`.
std::vector<ModemFinding> AskModem(const std::string& device, const std::string& named, int16_t speedCode,
                                   int16_t fixedSpeed);

}  // namespace tools
