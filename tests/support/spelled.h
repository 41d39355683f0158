// Bytes as a test message shows them, control characters spelled out.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace test {

// Bytes the caller received, with control characters spelled out, for
// messages that a person can read.
inline std::string Spelled(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 27) {
      out += "<ESC>";
    } else if (c == 13) {
      out += "<CR>";
    } else if (c == 10) {
      out += "<LF>";
    } else if (c < 32 || c >= 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "<%u>", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace test
