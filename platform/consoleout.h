// The local console's output queue: what the screen has drawn and standard
// output has not taken yet. It is written when a few kilobytes are queued,
// when the program waits, and at the end, and only as far as standard
// output takes it without blocking, so a console that takes nothing (the
// sysop pressed Ctrl-S, or nobody reads the pipe) never holds up the
// caller's side. Past a bound what follows is skipped, and the screen's
// mark (console::AppendGapMark) shows the gap once the console takes output
// again. A write that fails ends the
// program through the fatal I/O exit, like a console failure on the PC.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::consoleout {

void Emit(std::string_view bytes);
// The queue itself, for a character's few bytes without a copy: null while
// output is skipped or when `n` more bytes would pass the bound. Appended
// afterwards writes when a run is full.
std::string* Room(size_t n);
void Appended();

// Writes what standard output takes now; true when nothing is left.
bool TryWrite();
// Waits up to waitMs for standard output to take what is queued.
void WriteOutWaiting(int waitMs);

}  // namespace platform::consoleout
