// A door text file as the door's text layer reads it, for telver-check:
// its lines, and whether any line ends in a line feed alone, which the
// layer does not take as a line end (the whole file then reads as one
// line).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct TextScan {
  int16_t error = 0;  // of the open; 0: the file was read
  std::vector<std::string> lines;
  bool lfAlone = false;
};

TextScan ScanText(const std::string& name);
// The problem of a file with line feeds alone, saying `effect` on the door.
void ReportLfAlone(const std::string& name, const TextScan& scan, const char* effect);
// What the door's text layer makes of an open error: "error 2, file not
// found".
std::string ErrorText(int16_t code);

}  // namespace tools
