#include "tools/textscan.h"

#include "platform/files.h"
#include "platform/textfile.h"
#include "tools/report.h"
#include "util/shortstr.h"

namespace tools {

TextScan ScanText(const std::string& name) {
  TextScan scan;
  platform::TextFile file;
  scan.error = platform::TextOpenRead(file, name);
  if (scan.error != 0) return scan;
  uint8_t previous = 0;
  while (!platform::TextEof(file)) {
    uint8_t c = 26;
    if (platform::TextReadChar(file, c) != 0) break;
    if (c == 10 && previous != 13) scan.lfAlone = true;
    previous = c;
  }
  platform::TextClose(file);
  if (platform::TextOpenRead(file, name) != 0) return scan;
  while (!platform::TextEof(file)) {
    util::ShortStr line(255);
    if (platform::TextReadLine(file, line) != 0) break;
    scan.lines.push_back(line.Str());
  }
  platform::TextClose(file);
  return scan;
}

void ReportLfAlone(const std::string& name, const TextScan& scan, const char* effect) {
  if (scan.lfAlone)
    Problem(name +
            " has lines that end in a line feed alone (as a Linux editor writes them); the door ends a "
            "line only at a carriage return, so " +
            effect + ". Save it with CR LF line ends.");
}

std::string ErrorText(int16_t code) {
  const char* name = platform::dos::ErrorName(code);
  return "error " + Num(code) + (name != nullptr ? std::string(", ") + name : std::string());
}

}  // namespace tools
