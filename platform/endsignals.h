// The signals that end a program from the terminal or the system: SIGINT,
// SIGTERM, SIGHUP and SIGQUIT. A module that has changed what outlives the
// program (a terminal's or a port's modes) arms a put-back; at such a
// signal every armed put-back runs, and then the signal ends the program
// as it would have without them. A signal the program was started with
// ignored stays ignored.
#pragma once

namespace platform::endsignals {

// `putBack` runs inside the signal handler: only calls that are safe there
// (a terminal's modes set back) and no allocation. Arming one already
// armed does nothing; a few may be armed at once.
void Arm(void (*putBack)());
// The put-back no longer runs; once none is armed, the signals' own
// handling is back.
void Disarm(void (*putBack)());

}  // namespace platform::endsignals
