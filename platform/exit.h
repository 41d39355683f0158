// Program ends. One exit-hook slot, as the host's run time has: a module
// keeps the hook it found, installs its own, and its hook puts the previous
// one back before doing its work, so the hooks run last-installed first at
// every end: a normal end, an exit with a code, the fatal I/O exit.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using ExitHook = void (*)();

ExitHook CurrentExitHook();
void SetExitHook(ExitHook hook);
// A module's start-up: `hook` goes in the slot and what it replaces into
// `previous`, for the hook to put back. When `hook` is in the slot already
// (a module started twice in one process, as tests do) nothing changes, so
// a hook never becomes its own predecessor and the chain ends.
void InstallExitHook(ExitHook hook, ExitHook& previous);

// Runs the hooks, flushes the console and ends the process with `code`, or
// by the ending signal that the program took as its end (endsignals).
// Called again from inside a hook, it runs the rest of the chain and ends
// with the new code.
[[noreturn]] void Exit(int code);

// The end for a text-file or console operation whose failure the code does
// not handle: the hooks run, one line naming the error number goes to the
// local console, and the exit code is the error number. When the failure
// was noted below with the same error, one more line on standard error
// names what failed, so the sysop learns which file it was.
[[noreturn]] void FatalIoExit(int16_t error);

// What the last failed file operation tried to do, such as "open telver.cfg
// for reading", and its error. The text layer notes each failure and
// forgets the note at its next operation, so a handled failure is not
// named by a later, unrelated fatal exit.
void NoteIoFailure(std::string what, int16_t error);
void ForgetIoFailure();
// The same standard-error line at once, for a failure the program reports
// in its own way or goes on from, such as a record file that does not open.
void ExplainFailure(const std::string& what, int16_t error);
// A standard-error line of other words, such as why a file was refused:
// "PROGRAM: TEXT".
void Explain(const std::string& text);

// Ends the program through the fatal I/O exit when `error` is not 0.
void CheckIo(int16_t error);

}  // namespace platform
