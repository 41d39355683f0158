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
// sysop's terminal. Output waits in a bounded buffer while standard output
// takes none (the sysop pressed Ctrl-S, or nobody reads the pipe); past the
// bound it is skipped, and a mark shows where once the console takes output
// again. A failed write ends the program through the fatal I/O exit.
//
// The keyboard can also be the caller's line (HOSTCOMM=console): then it is
// read raw, and every way out puts the terminal back as it was: the exit
// path (through Flush), a failed console write, and SIGINT, SIGTERM, SIGHUP
// and SIGQUIT, which still end the program as they would have.
#pragma once

#include <cstdint>
#include <string>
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
// Output is collected and written in runs (see the file's own comment);
// WriteLine, the form of reports, is written at once as far as it goes.
// WriteOut writes what standard output takes now and never waits; the
// waits of the program call it. Flush is for the exit path: it waits a
// moment for a slow console, then puts a raw keyboard back in the mode it
// was found in.
void WriteOut();
void Flush();

// A byte of the door's own text. ESC [ params m sets the attribute as an
// ANSI terminal would (0 grey on black, 1 bright, 5 blink, 7 inverse, 30-37
// and 40-47 the colours), ESC [ s and ESC [ u save and restore the cursor,
// ESC [ 2 J clears the screen; another well-formed ESC [ sequence is left
// out, and an ESC that starts none shows as its glyph with what follows.
void WriteOwnChar(uint8_t c);
// Standard output is a terminal: colours are shown.
bool IsTerminal();

// One line from the keyboard, up to 255 characters, without its line end.
// The end of input counts as an empty line.
util::ShortStr ReadLine();

// The keyboard as the caller's line: standard input in raw mode when it is
// a terminal (no echo, no line editing, no flow control; Ctrl-C still
// interrupts). False with `reason` when standard input is not open.
bool OpenKeyboard(std::string& reason);
// Back to the mode OpenKeyboard found; does nothing when it set none.
void RestoreKeyboard();
// Waits up to waitMs for keys and reads at most n of them: the count read,
// 0 when none came, -1 when standard input has ended.
int ReadKeys(uint8_t* buf, size_t n, int waitMs);

}  // namespace platform::console
