// The end of a callback: the person who answered proves to be the user by
// typing the BBS password, and the user's record gets the access preset
// that telver.cfg names, written back under the host's header lock.
#pragma once

namespace door {

// Returns only on a match; a lost carrier or three wrong entries end the run.
void AskPassword();
// Checks the exclusion list again, extends it and applies the preset to the
// caller's record in USER.SL2, as one step no other node interleaves, each
// on the disk before the next. Returns when the record was written or no
// preset applies; a number listed meanwhile, a list that needs the sysop, a
// list or record that could not be locked, or a record that could not be
// written (its entry then taken back) is told to the caller and ends the
// run as a failed validation.
void UpgradeAccess();
// The built-in closing screen: the new limits from the caller's record.
void ShowUpgrade();

}  // namespace door
