// The one path from the door to both screens. Text carries colour codes, a
// backslash and two letters in any case; each becomes a local colour and,
// for ANSI callers, an ANSI sequence. "\cr" is the line break of all texts.
#pragma once

#include <string_view>

namespace door {

// Writes each character to the local console, then to the caller. The
// carrier is tested before every element; a lost carrier ends the run.
// Texts are cut to 255 characters.
void WriteMarkup(std::string_view text);
// The same, but a lost carrier ends only the text: for what is said while
// the program already ends.
void WriteMarkupWhileOnLine(std::string_view text);
// A string to the caller alone, in one SendText call, cut to 255.
void SendToCaller(std::string_view text);

}  // namespace door
