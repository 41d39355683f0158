// The end of a callback: the person who answered proves to be the user by
// typing the BBS password, and the user's record gets the access preset
// that telver.cfg names, written back under the host's header lock.
#pragma once

namespace door {

// Returns only on a match; a lost carrier or three wrong entries end the run.
void AskPassword();
// Checks the exclusion list again, applies the preset to the caller's record
// in USER.SL2 and extends the list, as one step no other node interleaves.
// Returns when the record was written or no preset applies; a number listed
// meanwhile, a list or record that could not be locked, or a record that
// could not be written is told to the caller and ends the run as a failed
// validation.
void UpgradeAccess();
// The built-in closing screen: the new limits from the caller's record.
void ShowUpgrade();

}  // namespace door
