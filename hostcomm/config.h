// The HOSTCOMM value: which line the host's service drives, and how. Its
// forms are written for the sysop once, in telver(1) (man/telver.1.in).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hostcomm/modem.h"

namespace hostcomm {

struct LineConfig {
  enum class Kind : uint8_t { None, Serial, Telnet, Console, Rfc2217, Descriptor };
  Kind kind = Kind::None;
  std::string device;   // serial
  std::string address;  // telnet and rfc2217, without brackets
  uint16_t port = 0;
  int descriptor = -1;  // the serial line the host keeps open
  ModemSettings modem;
  // A write that makes no progress for this long (flow control held, a
  // caller who stopped reading) means the line is lost.
  uint32_t stalledWriteMs = 20000;
  // A serial server that answers nothing for this long, though asked, has
  // stopped: the line is lost.
  uint32_t answerMs = 10000;
};

// Empty value: Kind::None. False with `reason` set when the value is not
// understood.
bool ParseLineConfig(std::string_view value, LineConfig& out, std::string& reason);

}  // namespace hostcomm
