// Program ends. One exit-hook slot, as the host's run time has: a module
// keeps the hook it found, installs its own, and its hook puts the previous
// one back before doing its work, so the hooks run last-installed first at
// every end: a normal end, an exit with a code, the fatal I/O exit.
#pragma once

#include <cstdint>

namespace platform {

using ExitHook = void (*)();

ExitHook CurrentExitHook();
void SetExitHook(ExitHook hook);

// Runs the hooks, flushes the console and ends the process with `code`.
// Called again from inside a hook, it runs the rest of the chain and ends
// with the new code.
[[noreturn]] void Exit(int code);

// The end for a text-file or console operation whose failure the code does
// not handle: the hooks run, one line naming the error number goes to the
// local console, and the exit code is the error number.
[[noreturn]] void FatalIoExit(int16_t error);

// Ends the program through the fatal I/O exit when `error` is not 0.
void CheckIo(int16_t error);

}  // namespace platform
