// The door's own texts on the local console: their escape sequences are
// drawn as what they mean on a terminal and left out elsewhere, while the
// same bytes from the caller, and every sequence that is not one of the
// door's, still show as glyphs. Captured from a child whose standard
// output is a pipe or a real pseudo-terminal.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "tests/support/console_capture.h"

namespace {

using namespace platform;

// The door's own text, a character at a time as the door writes it.
void WriteOwn(std::string_view bytes) {
  for (char c : bytes) console::WriteOwnChar(static_cast<uint8_t>(c));
}

template <typename Body>
std::string RunConsole(bool terminal, Body body) {
  return test::CaptureConsole(terminal, body).out;
}

TEST(ConsoleOwnTextTest, OffATerminalTheDoorsSequencesAreLeftOut) {
  struct Case {
    const char* name;
    std::string own;
    std::string shown;
  } cases[] = {
      {"the menu bar", "\x1b[s\x1b[0;1;44m Continue \x1b[u \x1b[0;31mQ", " Continue  Q"},
      {"clear screen", "a\x1b[2Jb", "a\fb"},
      {"other well-formed sequences", "a\x1b[1;1Hb\x1b[Kc\x1b[?25ld", "abcd"},
      {"ESC and no bracket", "a\x1b(Bb", "a\u2190(Bb"},
      {"a sequence cut by a control byte",
       "a\x1b[1\x07"
       "b",
       "a\u2190[1\u2022b"},
      {"ESC ESC [", "\x1b\x1b[0m", "\u2190"},
      {"a sequence too long to be one", "\x1b[" + std::string(20, '1') + "m", "\u2190[" + std::string(20, '1') + "m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunConsole(false, [&] { WriteOwn(c.own); }), c.shown) << c.name;
  }
  // Byte by byte as the colour-code writer sends them, and a sequence that
  // other output cuts short.
  EXPECT_EQ(RunConsole(false,
                       [] {
                         for (char ch : std::string("x\x1b[0;1;44my")) console::WriteOwnChar(static_cast<uint8_t>(ch));
                         console::WriteOwnChar(27);
                         console::WriteOwnChar('[');
                         console::WriteChar('z');
                       }),
            "xy\u2190[z");
}

TEST(ConsoleOwnTextTest, SgrSetsTheAttributeAsAnAnsiTerminalWould) {
  struct Case {
    const char* sgr;
    console::Attr from;
    uint8_t fg, bg;
    bool blink;
  } cases[] = {
      {"0;1;44", {3, 0, true}, 15, 1, false},    {"", {12, 4, false}, 7, 0, false},
      {"1;33", {1, 2, false}, 14, 2, false},     {"0;31", {15, 1, false}, 4, 0, false},
      {"5", {7, 0, false}, 7, 0, true},          {"7", {14, 1, false}, 9, 6, false},
      {"22;39;49", {13, 5, false}, 7, 0, false},
  };
  for (const Case& c : cases) {
    std::string got = RunConsole(false, [&] {
      console::SetAttr(c.from);
      WriteOwn(std::string("\x1b[") + c.sgr + "m");
      console::Attr a = console::GetAttr();
      std::string report = std::to_string(a.fg) + "/" + std::to_string(a.bg) + (a.blink ? "/blink" : "");
      console::Write(report);
    });
    std::string want = std::to_string(c.fg) + "/" + std::to_string(c.bg) + (c.blink ? "/blink" : "");
    EXPECT_EQ(got, want) << c.sgr;
  }
}

TEST(ConsoleOwnTextTest, OnATerminalTheyAreDrawnAndTheCallersBytesAreGlyphs) {
  std::string got = RunConsole(true, [] {
    console::SetAttr({3, 0, false});
    WriteOwn("\x1b[s\x1b[0;1;44m Go \x1b[u");
    WriteOwn("x");
    // The same bytes from the caller.
    console::Write("\x1b[2J");
  });
  EXPECT_EQ(got,
            "\x1b"
            "7\x1b[0;97;44m Go \x1b"
            "8"
            // The terminal's restore brought back the saved colours: sent again.
            "\x1b[0;97;44mx"
            "\u2190[2J");
  EXPECT_EQ(got.find("\x1b[2J"), std::string::npos);
}

}  // namespace
