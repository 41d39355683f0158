// The node's local screen and keyboard: standard output and standard input.
// The console keeps the PC text attribute (foreground 0-15, background 0-7,
// blink) and shows every byte as the glyph a PC text screen has for it (code
// page 437, written as UTF-8), so a caller's control bytes never reach the
// sysop's terminal raw. Colours are sent only when standard output is a
// terminal. Backspace (8) moves back one column, as the PC's teletype output
// does. A line ends in CR LF on a terminal and in LF otherwise, where a
// cleared screen is a form feed, so a captured console reads as plain text.
// A failed write ends the program through the fatal I/O exit.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/shortstr.h"

namespace platform::console {

struct Attr {
  uint8_t fg = 7;
  uint8_t bg = 0;
  bool blink = false;
};

void Startup();

Attr GetAttr();
void SetAttr(Attr attr);
// Sets the foreground and clears the blink bit.
void SetForeground(uint8_t fg);
void SetBackground(uint8_t bg);
// Writing through the video services instead of into screen memory: kept
// for the programs' start-up order, it changes nothing visible here.
void SetVideoServices(bool on);

void WriteChar(uint8_t c);
void Write(std::string_view bytes);
void WriteLine(std::string_view bytes);
void EndLine();
// Ends the line only when the cursor is not at the start of one.
void EndLineIfNeeded();
void ClearScreen();
// Output is written at the end of each operation; this is for the exit path.
void Flush();
// Standard output is a terminal: colours are shown.
bool IsTerminal();

// One line from the keyboard, up to 255 characters, without its line end.
// The end of input counts as an empty line.
util::ShortStr ReadLine();

}  // namespace platform::console
