// The exit chain on real child processes: hooks run last-installed first at
// every end, and the fatal I/O exit reports its error number on the console
// and returns it as the exit code.
#include "platform/exit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/console.h"

namespace {

using namespace platform;
using ::testing::ExitedWithCode;

// Two modules' hooks, each keeping the hook it found and putting it back
// before its own work, as the modules do. The console goes to stderr so the
// death test sees the order of everything written.
ExitHook firstPrevious = nullptr;
ExitHook secondPrevious = nullptr;
void FirstHook() {
  SetExitHook(firstPrevious);
  console::WriteLine("first hook");
}
void SecondHook() {
  SetExitHook(secondPrevious);
  console::WriteLine("second hook");
}
void InstallHooks() {
  ::dup2(2, 1);
  firstPrevious = CurrentExitHook();
  SetExitHook(FirstHook);
  secondPrevious = CurrentExitHook();
  SetExitHook(SecondHook);
}

TEST(ExitDeathTest, ExitRunsTheHooksLastInstalledFirst) {
  EXPECT_EXIT(
      {
        InstallHooks();
        Exit(7);
      },
      ExitedWithCode(7), "^second hook\nfirst hook\n$");
}

TEST(ExitDeathTest, FatalIoExitReportsTheErrorAfterTheHooks) {
  EXPECT_EXIT(
      {
        InstallHooks();
        console::Write("half a line");
        CheckIo(0);
        CheckIo(103);
      },
      ExitedWithCode(103), "^half a linesecond hook\nfirst hook\nRuntime error 103\n$");
}

// A hook whose own file work fails fatally: the hooks after it still run,
// and its error is the one the program ends with.
ExitHook failingPrevious = nullptr;
void FailingHook() {
  SetExitHook(failingPrevious);
  console::WriteLine("failing hook");
  FatalIoExit(5);
}

TEST(ExitDeathTest, HookFailingFatallyStillLetsTheRestRun) {
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        firstPrevious = CurrentExitHook();
        SetExitHook(FirstHook);
        failingPrevious = CurrentExitHook();
        SetExitHook(FailingHook);
        Exit(0);
      },
      ExitedWithCode(5), "^failing hook\nfirst hook\nRuntime error 5\n$");
}

}  // namespace
