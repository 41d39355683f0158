// Display files and new screens: the sysop's text files shown on both
// screens with the colour codes of WriteMarkup, the RIP header for RIP
// callers, the clearing of both screens and the opening screen.
#pragma once

#include <string_view>

namespace door {

// Shows the file character by character after a line break; sets
// LastIoResult to the result of opening it (a missing file shows nothing).
void ShowTextFile(std::string_view name);
void ClearScreens();
void ShowIntro();

}  // namespace door
