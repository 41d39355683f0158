// The node's local screen and keyboard: standard output and standard input.
// The console keeps the PC text attribute (foreground 0-15, background 0-7,
// blink) and shows every byte as the glyph a PC text screen has for it (code
// page 437, written as UTF-8), so a caller's control bytes never reach the
// sysop's terminal raw. Colours are sent only when standard output is a
// terminal. Backspace (8) moves back one column, as the PC's teletype output
// does. A line ends in CR LF on a terminal and in LF otherwise, where a
// cleared screen is a form feed, so a captured console reads as plain text.
// The door's own texts go through WriteOwnChar instead: the escape sequences
// they carry (colours, cursor save and restore, clear screen) are drawn as
// what they mean on a terminal and left out elsewhere, while bytes from the
// caller (WriteChar, Write) still show as glyphs and can never drive the
// sysop's terminal. Output waits in the console's bounded queue
// (platform/consoleout.h) while standard output takes none. The keyboard
// is a module of its own (platform/keyboard.h).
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

void WriteChar(uint8_t c);
void Write(std::string_view bytes);
void WriteLine(std::string_view bytes);
void EndLine();
// Ends the line only when the cursor is not at the start of one.
void EndLineIfNeeded();
void ClearScreen();
// Output is collected and written in runs (platform/consoleout.h);
// WriteLine, the form of reports, is written at once as far as it goes.
// WriteOut writes what standard output takes now and never waits; the
// waits of the program call it. Flush is for the exit path: it waits a
// moment for a slow console, then puts a raw keyboard back in the mode it
// was found in.
void WriteOut();
void Flush();
// The mark the output queue appends where it skipped output, in the
// screen's own form; after it the column and the colours start afresh.
void AppendGapMark(std::string& out);

// A byte of the door's own text. ESC [ params m sets the attribute as an
// ANSI terminal would (0 grey on black, 1 bright, 5 blink, 7 inverse, 30-37
// and 40-47 the colours), ESC [ s and ESC [ u save and restore the cursor,
// ESC [ 2 J clears the screen; another well-formed ESC [ sequence is left
// out, and an ESC that starts none shows as its glyph with what follows.
void WriteOwnChar(uint8_t c);
// Standard output is a terminal: colours are shown.
bool IsTerminal();

// One line from the keyboard, once the question is on the screen.
util::ShortStr ReadLine();

}  // namespace platform::console
