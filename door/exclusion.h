// exclude.cfg, the numbers the door never calls: one entry a line, and an
// entry refuses every dial string that begins with it, so "1" bars every
// long-distance form, while an entry shaped as one line names that line
// (bbsdata/exclusionrule.h). A validated number is appended so that one
// number validates one user: with the board's area code in telver.cfg its
// whole form ("1", area code, seven digits), which refuses the line in
// every dial form; without it, the digits dialled.
#pragma once

#include "util/shortstr.h"

namespace door {

// Returns only when no entry refuses `number`, the dial string of the
// confirmed number; a refused number ends the run on the refusal screen. A
// missing exclude.cfg is the fatal I/O exit.
void CheckExclusion(util::ShortStr number);
[[noreturn]] void ShowExcluded();
// The start of the validation's one step: with the append on, exclude.cfg
// is opened for appending and its append lock held until the step ends, so
// no other node checks or appends in between; then the list is checked
// again as it is now. A number another node validated meanwhile, or a list
// whose end-of-file mark would hide the entry (one before its last 128
// bytes), is told to the caller and ends the run. Returns false, holding
// nothing, when the lock stayed with another node past its bounded wait.
bool ClaimNumber();
// Lets go of what ClaimNumber holds, when the step ends early.
void ReleaseClaim();
// Appends the number's whole form, or DialNumber without the area code,
// when telver.cfg asks for it, and flushes the list to the disk; the step
// goes on. The file is never created here: a missing one is the fatal I/O
// exit.
void AppendExclusion();
// Takes the entry AppendExclusion made back, when what it was to guard was
// not granted: the list is cut to its length before it, under the lock
// still held. Without the lock, or when the cut fails, the entry stays.
void TakeBackNumber();
// Ends the step once the access is written: the list is closed, which lets
// go of its lock.
void EndClaim();

}  // namespace door
