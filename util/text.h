// In-place edits of ShortStr values.
#pragma once

#include "util/shortstr.h"

namespace util {

// Letters a to z become capitals; every other byte stays.
void UpperCase(ShortStr& s);
// Removes blanks (32 only) at both ends.
void TrimSpaces(ShortStr& s);
// Every blank becomes "0".
void ZeroFill(ShortStr& s);

}  // namespace util
