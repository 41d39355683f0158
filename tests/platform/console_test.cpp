// The local console's bytes, captured from a child process whose standard
// output is a pipe (no colours, "\n" line ends) or a real pseudo-terminal
// (colours, "\r\n"); its keyboard read from a real pipe.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/exit.h"
#include "platform/sys.h"
#include "tests/support/console_capture.h"

namespace {

using namespace platform;

using Captured = test::CapturedConsole;

template <typename Body>
Captured RunConsole(bool terminal, Body body) {
  return test::CaptureConsole(terminal, body);
}

// Code page 437 glyphs for control bytes, DEL, the upper half; 0 and 255
// show as blanks. Nothing raw reaches the sysop's terminal.
TEST(ConsoleTest, EveryByteIsShownAsItsPcGlyph) {
  struct Case {
    uint8_t byte;
    const char* glyph;
  };
  const Case cases[] = {
      {0, " "},   {1, "☺"},   {3, "♥"},   {7, "•"},   {9, "○"},          {10, "◙"},  {13, "♪"},
      {26, "→"},  {27, "←"},  {31, "▼"},  {'A', "A"}, {127, "⌂"},        {128, "Ç"}, {176, "░"},
      {205, "═"}, {219, "█"}, {224, "α"}, {254, "■"}, {255, "\xc2\xa0"},
  };
  for (const Case& c : cases) {
    Captured r = RunConsole(false, [&] { console::WriteChar(c.byte); });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.glyph) << "byte " << int(c.byte);
  }
}

// Off a terminal: the same glyphs without colour sequences, "\n" line ends,
// a form feed for a cleared screen; backspace moves back, never past the
// start of the line.
TEST(ConsoleTest, WithoutATerminalNoColoursAreSent) {
  Captured r = RunConsole(false, [] {
    console::SetForeground(14);
    console::SetBackground(1);
    console::Write("ab\x08");
    console::WriteLine("\x01");
    console::WriteChar(8);
    console::ClearScreen();
    console::Write("x");
    console::EndLineIfNeeded();
    console::EndLineIfNeeded();
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "ab\b☺\n\fx\n");
}

// On a terminal the attribute becomes SGR colours, sent again only when it
// changes; bright foregrounds use the bright colours; blink is 5 and a new
// foreground clears it.
TEST(ConsoleTest, OnATerminalTheAttributeIsShownInColour) {
  Captured r = RunConsole(true, [] {
    console::SetAttr({4, 1, true});
    console::Write("ab");
    console::SetForeground(14);
    console::WriteChar('c');
    console::EndLine();
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "\x1b[0;31;44;5mab\x1b[0;93;44mc\r\n");
}

TEST(ConsoleTest, AttributeKeepsItsRanges) {
  console::SetAttr({0x1F, 0x0F, true});
  console::Attr a = console::GetAttr();
  EXPECT_EQ(a.fg, 15);
  EXPECT_EQ(a.bg, 7);
  EXPECT_TRUE(a.blink);
  console::SetForeground(2);
  EXPECT_FALSE(console::GetAttr().blink);
  console::SetAttr({});
}

// A console write that fails is the fatal I/O exit with its error number;
// when the report line can not be written either, the error being reported
// stays the exit code.
TEST(ConsoleTest, FailedWriteIsTheFatalIoExit) {
  Captured once = RunConsole(false, [] {
    sys::ScopedFault fault({sys::Call::Write, 1, ENOSPC});
    console::Write("lost");
    console::WriteOut();
  });
  EXPECT_EQ(once.exitCode, 101);
  EXPECT_EQ(once.out, "\nRuntime error 101\n");
  Captured always = RunConsole(false, [] {
    sys::ScopedFault fault({sys::Call::Write, 1, ENOSPC, true});
    CheckIo(103);
  });
  EXPECT_EQ(always.exitCode, 103);
  EXPECT_EQ(always.out, "");
}

// A write error is reported as a write's: a full disk 101, an I/O error 29
// (a write fault), anything else 31.
TEST(ConsoleTest, WriteErrorsAreWriteFaults) {
  struct Case {
    int err;
    int exitCode;
  } cases[] = {{ENOSPC, 101}, {EIO, 29}, {EPROTO, 31}};
  for (const Case& c : cases) {
    Captured r = RunConsole(false, [&] {
      sys::ScopedFault fault({sys::Call::Write, 1, c.err});
      console::WriteLine("lost");
    });
    EXPECT_EQ(r.exitCode, c.exitCode) << c.err;
    EXPECT_EQ(r.out, "Runtime error " + std::to_string(c.exitCode) + "\n") << c.err;
  }
}

// Output is written in runs, not a write per character, and only where the
// program waits, a few kilobytes have gathered, or a report line ends.
TEST(ConsoleTest, OutputIsWrittenInRuns) {
  Captured r = RunConsole(false, [] {
    for (int i = 0; i < 100; ++i) console::WriteChar('a');
    if (sys::Calls(sys::Call::Write) != 0) Exit(3);
    console::WriteOut();
    if (sys::Calls(sys::Call::Write) != 1) Exit(4);
    for (int i = 0; i < 100000; ++i) console::WriteChar('b');
    // A kilobyte per write at the very least.
    if (sys::Calls(sys::Call::Write) > 1 + 100) Exit(5);
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, std::string(100, 'a') + std::string(100000, 'b'));
}

constexpr std::string_view kMark = "[... console output skipped ...]";

// A console that takes nothing: a pipe nobody reads (made non-blocking), or
// a pseudo-terminal whose output is stopped as by Ctrl-S. The child writes
// far more than it can hold, reports that it got through, and once the test
// reads again it shows what was kept, the mark, and what came after it.
void RunStalled(bool terminal) {
  int out[2], done[2], go[2];
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  int slave = -1;
  std::string slaveName;
  if (terminal) {
    out[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(out[0], 0);
    ASSERT_EQ(::grantpt(out[0]), 0);
    ASSERT_EQ(::unlockpt(out[0]), 0);
    slaveName = ::ptsname(out[0]);
    slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    struct termios t {};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ASSERT_EQ(::tcflow(slave, TCOOFF), 0);
    out[1] = slave;
  } else {
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
  }
  std::string flood;
  for (int i = 0; flood.size() < 400 * 1024; ++i) flood += "line " + std::to_string(i) + std::string(70, '.') + "\n";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    console::Startup();
    for (size_t at = 0; at < flood.size();) {
      size_t end = flood.find('\n', at);
      console::Write(std::string_view(flood).substr(at, end - at));
      console::EndLine();
      console::WriteOut();  // the waits between screens
      at = end + 1;
    }
    [[maybe_unused]] ssize_t w = ::write(done[1], "f", 1);
    char c;
    if (::read(go[0], &c, 1) != 1) ::_exit(121);
    console::Flush();
    console::Write("after");
    console::EndLine();
    Exit(0);
  }
  ::close(done[1]);
  ::close(go[0]);
  if (!terminal) ::close(out[1]);
  // The child gets through although nobody reads its console.
  pollfd p{done[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1) << "the console held the program up";
  if (terminal) ::tcflow(slave, TCOON);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  if (terminal) ::close(slave);
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t r = ::read(out[0], buf, sizeof buf);
    if (r > 0) {
      got.append(buf, static_cast<size_t>(r));
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  ::close(done[0]);
  ::close(go[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Colours and line ends as the console sends them, taken out to compare.
  std::string plain;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == '\x1b') {
      while (i < got.size() && got[i] != 'm') ++i;
    } else if (got[i] != '\r') {
      plain += got[i];
    }
  }
  size_t mark = plain.find(kMark);
  ASSERT_NE(mark, std::string::npos) << plain.size();
  EXPECT_EQ(plain.rfind(kMark), mark);
  // What was kept is the start of the output, whole; then the mark on a
  // line of its own, and the output that followed the drain.
  ASSERT_GT(mark, 32u * 1024);
  EXPECT_LT(mark, flood.size());
  EXPECT_EQ(plain.substr(0, mark - 1), flood.substr(0, mark - 1));
  EXPECT_EQ(plain.substr(mark - 1), "\n" + std::string(kMark) + "\nafter\n");
}

TEST(ConsoleTest, AnUnreadPipeHoldsNothingUpAndShowsTheGap) { RunStalled(false); }
TEST(ConsoleTest, AStoppedTerminalHoldsNothingUpAndShowsTheGap) { RunStalled(true); }

// One line per call, without its line end, cut to 255 characters; the end
// of input is an empty line.
TEST(ConsoleTest, ReadLineTakesOneLineFromTheKeyboard) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  std::string input = "first\r\n" + std::string(300, 'x') + "\nlast";
  ASSERT_EQ(::write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(p[1]);
  int savedStdin = ::dup(0);
  ASSERT_GE(savedStdin, 0);
  ::dup2(p[0], 0);
  ::close(p[0]);
  util::ShortStr first = console::ReadLine();
  util::ShortStr longLine = console::ReadLine();
  util::ShortStr last = console::ReadLine();
  util::ShortStr end = console::ReadLine();
  ::dup2(savedStdin, 0);
  ::close(savedStdin);
  EXPECT_EQ(first, "first");
  EXPECT_EQ(longLine, std::string(255, 'x'));
  EXPECT_EQ(last, "last");
  EXPECT_TRUE(end.Empty());
}

}  // namespace
