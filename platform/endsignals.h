// The signals that end a program from the terminal or the system: SIGINT,
// SIGTERM, SIGHUP and SIGQUIT. A module that has changed what outlives the
// program (a terminal's or a port's modes) arms a put-back; at such a
// signal every armed put-back runs, and then the signal ends the program
// as it would have without them. A program whose every end must leave its
// trace (the door) takes them itself instead: after Defer a signal is only
// recorded, the program looks for it at its own steps and goes out its own
// way, and the exit chain's end then ends the program by that signal. A
// signal the program was started with ignored stays ignored.
#pragma once

namespace platform::endsignals {

// `putBack` runs inside the signal handler: only calls that are safe there
// (a terminal's modes set back) and no allocation. Arming one already
// armed does nothing; a few may be armed at once.
void Arm(void (*putBack)());
// The put-back no longer runs; once none is armed, the signals' own
// handling is back (not after Defer).
void Disarm(void (*putBack)());

// From now on an ending signal is only recorded; a second one too.
void Defer();
// The signal recorded since Defer, or 0.
int Pending();
// "SIGTERM" and the like, for the sysop's console.
const char* Name(int sig);
// The last step of every end of the program: a recorded signal, after the
// put-backs, ends it as that signal does by default. Returns when none was
// recorded.
void EndByPending();

// While one is alive, the ending signals wait (blocked): for a record's
// write, which the kernel would otherwise cut between two pages. A signal
// that came meanwhile acts once the last one is gone.
class Held {
 public:
  Held();
  ~Held();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

}  // namespace platform::endsignals
