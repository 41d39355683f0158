// Text from the host's files as the tools print it: control and high bytes
// become \xNN escapes, so a damaged file cannot drive the sysop's terminal.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tools {

inline std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace tools
