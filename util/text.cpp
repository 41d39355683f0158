// In-place edits of the host's length-prefixed texts. Only ASCII letters and
// the plain blank are touched: the host's own routines knew nothing of code
// pages or tabs, and stored names and digests depend on that.
#include "util/text.h"

#include <cstdio>

namespace util {

void UpperCase(ShortStr& s) {
  for (size_t i = 0; i < s.Length(); ++i) s.Set(i, UpperAscii(s.At(i)));
}

void TrimSpaces(ShortStr& s) {
  size_t first = 0;
  while (first < s.Length() && s.At(first) == ' ') ++first;
  size_t last = s.Length();
  while (last > first && s.At(last - 1) == ' ') --last;
  for (size_t i = first; i < last; ++i) s.Set(i - first, s.At(i));
  s.Truncate(last - first);
}

std::string Printable(std::string_view text) {
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

void ZeroFill(ShortStr& s) {
  for (size_t i = 0; i < s.Length(); ++i) {
    if (s.At(i) == ' ') s.Set(i, '0');
  }
}

}  // namespace util
