// One telver run: start-up of the door's own state, the walk through the
// screens, and QuitDoor, the single planned way out. The run state below is
// read by the screens, the dialer and the upgrade.
#pragma once

#include <cstdint>
#include <string_view>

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

// Installs the run's exit hook, after the modules' own. At every end of a
// run whose dial began and that did not validate (QuitDoor, the host's
// error exits, the fatal I/O exit) it takes the listed number back when
// nothing was written to the record, logs the FAILED VALIDATION line once,
// and tells a caller still on line what became of the access, unless the
// end already did.
void RunStartup();
// Never returns: the run ends in QuitDoor or in an error exit.
[[noreturn]] void RunDoor(int argc, char** argv);
// One sentence to the caller, on both screens, on why the run ends once
// the dial has begun; the exit chain then says nothing more. The run ends
// right after it, so a lost carrier ends only the sentence.
void TellCaller(std::string_view sentence);
// For an end whose party on line is not the caller (the callback never
// reached the caller, or a call that is not the callback stands): the
// run's end says nothing to whoever is on line.
void TellNobody();
// The caller is there for the run's next step: the carrier stands, and no
// ending signal has come (SIGTERM or SIGHUP from the host, SIGINT or
// SIGQUIT at the console), which the run takes as a lost carrier. Every
// loop of the run asks it where it asks for the carrier; what is said
// while the run ends asks for the carrier alone.
bool CallerOnLine();
// Returns only for a remote caller; a local logon ends the run.
void CheckRemoteCaller();
// Hangs the modem up when the door has dialled (after one sentence that
// the access was not changed, when the dial did not validate and nobody
// said why), closes the BBS files and ends the program with exit code 0,
// or by the ending signal the run took; the exit hook logs a failed
// validation.
[[noreturn]] void QuitDoor();

}  // namespace door
