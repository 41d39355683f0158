// In-place edits of ShortStr values, the one ASCII upper-casing, the one
// test for a number's digits, and the printable form of a text for
// messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/shortstr.h"

namespace util {

// The one upper-casing of both programs and the service: a to z become
// capitals, every other byte stays (accented letters included: the host's
// own routines knew no code page, and stored digests depend on that).
constexpr uint8_t UpperAscii(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// Whether `s` is one or more of the digits 0 to 9 and nothing else.
constexpr bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Text from a file or the environment as a message may show it: bytes
// outside printable ASCII as \xNN, so a stray control byte never reaches
// the sysop's terminal raw.
std::string Printable(std::string_view text);

// Letters a to z become capitals; every other byte stays.
void UpperCase(ShortStr& s);
// Removes blanks (32 only) at both ends.
void TrimSpaces(ShortStr& s);
// Every blank becomes "0".
void ZeroFill(ShortStr& s);

}  // namespace util
