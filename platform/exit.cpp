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
bool exiting = false;

[[noreturn]] void RunChainAndEnd(int code) {
  exiting = true;
  while (slot != nullptr) {
    ExitHook hook = slot;
    slot = nullptr;
    hook();
  }
  console::Flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

ExitHook CurrentExitHook() { return slot; }
void SetExitHook(ExitHook hook) { slot = hook; }

// A nested Exit (a hook that fails fatally) goes on with the hooks still in
// the slot, so every module still gets to clean up, and ends with its code.
void Exit(int code) { RunChainAndEnd(code); }

void FatalIoExit(int16_t error) {
  bool nested = exiting;
  exiting = true;
  // The hooks run first, as the host's run time does; the line follows.
  while (slot != nullptr) {
    ExitHook hook = slot;
    slot = nullptr;
    hook();
  }
  if (!nested) {
    console::EndLineIfNeeded();
    console::WriteLine("Runtime error " + std::to_string(error));
  }
  RunChainAndEnd(error);
}

void CheckIo(int16_t error) {
  if (error != 0) FatalIoExit(error);
}

}  // namespace platform
