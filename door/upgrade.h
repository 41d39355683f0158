// The end of a callback: the person who answered proves to be the user by
// typing the BBS password, and the user's record gets the access preset
// that telver.cfg names, written back under the host's header lock.
#pragma once

namespace door {

// Returns only on a match; a lost carrier or three wrong entries end the run.
void AskPassword();
// Applies the preset to the caller's record in USER.SL2 and then extends the
// exclusion list. Returns when the record was written or no preset applies;
// a record that could not be written is told to the caller and ends the run
// as a failed validation.
void UpgradeAccess();
// The built-in closing screen: the new limits from the caller's record.
void ShowUpgrade();

}  // namespace door
