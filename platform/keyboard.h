// The node's keyboard: standard input. It can be the caller's line
// (HOSTCOMM=console): then it is read raw, and every way out puts the
// terminal back as it was: the exit path (through the console's Flush), a
// failed console write, and SIGINT, SIGTERM, SIGHUP and SIGQUIT, which
// still end the program as they would have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/shortstr.h"

namespace platform::keyboard {

// Standard input in raw mode (no echo, no line editing, no flow control;
// Ctrl-C still interrupts). False with `reason` when standard input is not
// open or not a terminal.
bool Open(std::string& reason);
// Back to the mode Open found; does nothing when it set none.
void Restore();
// Waits up to waitMs for keys and reads at most n of them: the count read,
// 0 when none came, -1 when standard input has ended. Writes nothing.
int ReadKeys(uint8_t* buf, size_t n, int waitMs);
// One line, up to 255 characters, without its line end (a raw keyboard's
// RETURN sends CR). The end of input, and an ending signal the program
// takes itself, end the line.
util::ShortStr ReadLine();

}  // namespace platform::keyboard
