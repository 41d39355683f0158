// One telver run: start-up of the door's own state, the walk through the
// screens, and QuitDoor, the single planned way out. The run state below is
// read by the screens, the dialer and the upgrade.
#pragma once

#include <cstdint>

#include "util/shortstr.h"

namespace door {

// The door has begun to use the modem for the callback.
extern bool DialStarted;
// The caller passed the password check and the upgrade ran.
extern bool Validated;
// The digits that are dialled: 11, 8 or 7 of them.
extern util::ShortStr DialNumber;
// Escape and "[", the start of every ANSI sequence the menus build.
extern util::ShortStr CsiPrefix;
// Result of ShowTextFile's last open: 0, or the DOS error number.
extern int16_t LastIoResult;

// Never returns: the run ends in QuitDoor or in an error exit.
[[noreturn]] void RunDoor(int argc, char** argv);
// Returns only for a remote caller; a local logon ends the run.
void CheckRemoteCaller();
// Hangs the modem up when the door has dialled, closes the BBS files, logs
// a failed validation and ends the program with exit code 0.
[[noreturn]] void QuitDoor();

}  // namespace door
