// exclude.cfg, the numbers the door never calls: one entry a line, and an
// entry refuses every dial string that begins with it, so "1" bars every
// long-distance form. A validated number is appended so that one number
// validates one user.
#pragma once

#include "util/shortstr.h"

namespace door {

// Returns only when no entry refuses `number`; a refused number ends the run
// on the refusal screen. A missing exclude.cfg is the fatal I/O exit.
void CheckExclusion(util::ShortStr number);
[[noreturn]] void ShowExcluded();
// Appends DialNumber when telver.cfg asks for it. The file is never created
// here: a missing one is the fatal I/O exit.
void AppendExclusion();

}  // namespace door
