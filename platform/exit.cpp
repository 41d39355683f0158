// The exit chain. Each hook clears nothing itself: the runner empties the
// slot before calling a hook, and the hook puts its predecessor back, so a
// hook that forgets to do so only ends the chain; a hook met again ends it
// too, so the chain never loops.
#include "platform/exit.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/console.h"
#include "platform/endsignals.h"
#include "platform/files.h"
#include "platform/sys.h"

namespace platform {
namespace {

ExitHook slot = nullptr;
// Set while the fatal exit writes its line: a console failure there must not
// replace the error being reported.
bool reporting = false;
int reportedError = 0;

// The last failed file operation, as NoteIoFailure gave it.
bool noted = false;
int16_t notedError = 0;
std::string notedWhat;

// A standard-error line of the program's. Control bytes of a path are
// shown as "?": they would act on the terminal.
std::string SysopLine(const std::string& text) {
  std::string line = program_invocation_short_name;
  line += ": ";
  for (char c : text) line += static_cast<unsigned char>(c) < 32 || c == 127 ? '?' : c;
  line += '\n';
  return line;
}

// The words naming what failed and its error.
std::string FailureText(const std::string& what, int16_t error) {
  std::string text = "cannot " + what + ": ";
  if (const char* name = dos::ErrorName(error)) {
    text += name;
    text += ' ';
  }
  text += "(error " + std::to_string(error) + ")";
  return text;
}

// The line for `error`, or empty when nothing noted it.
std::string Explanation(int16_t error) {
  if (!noted || notedError != error) return {};
  return SysopLine(FailureText(notedWhat, error));
}

// Each hook runs once: a module started up twice in one process (the tests
// do) can leave a chain that leads back to a hook already run, which would
// otherwise go round for ever.
void RunHooks() {
  std::array<ExitHook, 16> ran{};
  size_t count = 0;
  while (slot != nullptr) {
    ExitHook hook = slot;
    slot = nullptr;
    if (std::find(ran.begin(), ran.begin() + count, hook) != ran.begin() + count) break;
    if (count < ran.size()) ran[count++] = hook;
    hook();
  }
}

// A signal the program took as its end ends it last, as the host that
// sent it expects; the code is for every other end.
[[noreturn]] void End(int code) {
  endsignals::EndByPending();
  std::_Exit(code);
}

[[noreturn]] void RunChainAndEnd(int code) {
  RunHooks();
  console::Flush();
  std::fflush(nullptr);
  End(code);
}

}  // namespace

ExitHook CurrentExitHook() { return slot; }
void SetExitHook(ExitHook hook) { slot = hook; }

void InstallExitHook(ExitHook hook, ExitHook& previous) {
  if (slot == hook) return;
  previous = slot;
  slot = hook;
}

// A nested Exit (a hook that ends the program itself) goes on with the hooks still in
// the slot, so every module still gets to clean up, and ends with its code.
void Exit(int code) { RunChainAndEnd(code); }

void FatalIoExit(int16_t error) {
  if (reporting) End(reportedError);
  // The hooks run first, as the host's run time does; the line follows. A
  // hook failing here, or during a normal end, reports its own error.
  std::string explanation = Explanation(error);
  RunHooks();
  reporting = true;
  reportedError = error;
  console::EndLineIfNeeded();
  console::WriteLine("Runtime error " + std::to_string(error));
  // The console line first, as the sysop knows it; the details after it.
  console::Flush();
  if (!explanation.empty()) (void)sys::Write(2, explanation.data(), explanation.size());
  reporting = false;
  RunChainAndEnd(error);
}

void NoteIoFailure(std::string what, int16_t error) {
  noted = true;
  notedError = error;
  notedWhat = std::move(what);
}

void ForgetIoFailure() { noted = false; }

void ExplainFailure(const std::string& what, int16_t error) { Explain(FailureText(what, error)); }

void Explain(const std::string& text) {
  // After what the console has already been given, as at the fatal exit.
  console::WriteOut();
  std::string line = SysopLine(text);
  (void)sys::Write(2, line.data(), line.size());
}

void CheckIo(int16_t error) {
  if (error != 0) FatalIoExit(error);
}

}  // namespace platform
