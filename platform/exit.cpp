// The exit chain. Each hook clears nothing itself: the runner empties the
// slot before calling a hook, and the hook puts its predecessor back, so a
// hook that forgets to do so only ends the chain, never loops.
#include "platform/exit.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"

namespace platform {
namespace {

ExitHook slot = nullptr;
// Set while the fatal exit writes its line: a console failure there must not
// replace the error being reported.
bool reporting = false;
int reportedError = 0;

void RunHooks() {
  while (slot != nullptr) {
    ExitHook hook = slot;
    slot = nullptr;
    hook();
  }
}

[[noreturn]] void RunChainAndEnd(int code) {
  RunHooks();
  console::Flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

ExitHook CurrentExitHook() { return slot; }
void SetExitHook(ExitHook hook) { slot = hook; }

// A nested Exit (a hook that ends the program itself) goes on with the hooks still in
// the slot, so every module still gets to clean up, and ends with its code.
void Exit(int code) { RunChainAndEnd(code); }

void FatalIoExit(int16_t error) {
  if (reporting) std::_Exit(reportedError);
  // The hooks run first, as the host's run time does; the line follows. A
  // hook failing here, or during a normal end, reports its own error.
  RunHooks();
  reporting = true;
  reportedError = error;
  console::EndLineIfNeeded();
  console::WriteLine("Runtime error " + std::to_string(error));
  reporting = false;
  RunChainAndEnd(error);
}

void CheckIo(int16_t error) {
  if (error != 0) FatalIoExit(error);
}

}  // namespace platform
