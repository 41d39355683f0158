// The exit chain on real child processes: hooks run last-installed first at
// every end, and the fatal I/O exit reports its error number on the console,
// names the failed operation and file on standard error, and returns the
// error number as the exit code.
#include "platform/exit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/textfile.h"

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

// The console keeps its one line; standard error says what failed. The
// console goes to standard error too, so the order is seen.
TEST(ExitDeathTest, FatalIoExitNamesTheOperationAndTheFile) {
  struct Case {
    const char* name;
    void (*run)();
    int code;
    const char* line;
  };
  const Case cases[] = {
      {"missing",
       [] {
         TextFile f;
         CheckIo(TextOpenRead(f, "no-such-dir/telver.cfg"));
       },
       2, "cannot open no-such-dir/telver\\.cfg for reading: file not found \\(error 2\\)"},
      {"full disk",
       [] {
         TextFile f;
         CheckIo(TextOpenAppend(f, "/dev/full"));
         CheckIo(TextWriteLine(f, "line"));
       },
       101, "cannot write to /dev/full: disk full \\(error 101\\)"},
      {"never opened",
       [] {
         TextFile f;
         util::ShortStr line;
         CheckIo(TextReadLine(f, line));
       },
       103, "cannot read a file never opened: file not open \\(error 103\\)"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          c.run();
        },
        ExitedWithCode(c.code),
        std::string("^Runtime error ") + std::to_string(c.code) + "\n[a-z_]+: " + c.line + "\n$")
        << c.name;
  }
}

// A failure the caller handled is forgotten by the next text operation, so
// a later fatal exit with the same number does not name the wrong file.
TEST(ExitDeathTest, HandledFailureIsNotNamedLater) {
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        TextFile f;
        if (TextOpenRead(f, "validate.txt-missing") == 2 && TextOpenAppend(f, "/dev/null") == 0) FatalIoExit(2);
      },
      ExitedWithCode(2), "^Runtime error 2\n$");
}

}  // namespace
