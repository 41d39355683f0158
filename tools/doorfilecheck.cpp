#include "tools/doorfilecheck.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/doorcfg.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/mounts.h"
#include "tools/report.h"
#include "tools/textscan.h"
#include "util/text.h"

namespace tools {
namespace {

// More than any exclusion list a sysop keeps.
constexpr size_t kLargestList = 16u << 20;

// The entries after the end-of-file mark at `mark`, which no check reads.
std::vector<std::string> EntriesAfter(const std::string& bytes, size_t mark) {
  std::vector<std::string> hidden;
  std::string entry;
  for (size_t i = mark + 1; i <= bytes.size(); ++i) {
    char c = i < bytes.size() ? bytes[i] : '\r';
    if (c != '\r' && c != '\x1a') {
      entry += c;
      continue;
    }
    if (!entry.empty() && entry != "\n") hidden.push_back(entry[0] == '\n' ? entry.substr(1) : entry);
    entry.clear();
  }
  return hidden;
}

// A character 26 ends the file for the door. Entries an editor or an old
// append left after it are never compared; when the mark lies within the
// last 128 bytes, the door's next append writes over it and them. One
// further back stays, and whatever the door appended would land after it,
// read by no check: with the append on, the door validates nobody then.
void ReportHiddenEntries(const std::string& name) {
  std::string bytes;
  if (!platform::ReadSmallFile(name, bytes, kLargestList)) return;
  size_t mark = bytes.find('\x1a');
  if (mark == std::string::npos) return;
  const bool overwritten = bytes.size() - mark <= 128;
  const bool refusing = !overwritten && bbsdata::DoorConfig.excludeValidated;
  std::vector<std::string> hidden = EntriesAfter(bytes, mark);
  if (hidden.empty() && !refusing) return;
  long line = 1 + static_cast<long>(std::count(bytes.begin(), bytes.begin() + static_cast<long>(mark), '\r'));
  std::string which = hidden.empty()      ? "nothing after it counts"
                      : hidden.size() == 1 ? "the entry after it, " + Quoted(hidden.front()) + ", refuses nothing"
                                           : "the " + Num(static_cast<long>(hidden.size())) +
                                                 " entries after it (the first " + Quoted(hidden.front()) +
                                                 ") refuse nothing";
  std::string then;
  if (overwritten && !hidden.empty())
    then = ", and the door's next append writes over " + std::string(hidden.size() == 1 ? "it" : "them");
  if (refusing)
    then = ", and the door validates nobody while it is there: a number it appended would land after the mark, "
           "where no check reads it";
  Problem(name + " has a character 26 (an end-of-file mark) on line " + Num(line) +
          ": the door reads nothing after it, so " + which + then + ". Remove the character 26.");
}

}  // namespace

void CheckExclusions() {
  TextScan scan = ScanText("exclude.cfg");
  Heading("exclude.cfg:");
  if (scan.error != 0) {
    Problem("exclude.cfg cannot be read (" + ErrorText(scan.error) +
            "): the door ends with \"Runtime error " + Num(scan.error) +
            "\" once the caller has chosen the dial form; an empty file is enough");
    return;
  }
  ReportLfAlone("exclude.cfg", scan, "it reads as one line and excludes nothing");
  ReportHiddenEntries("exclude.cfg");
  int entries = 0;
  for (size_t i = 0; i < scan.lines.size(); ++i) {
    const std::string& e = scan.lines[i];
    if (e.empty()) continue;
    ++entries;
    if (scan.lfAlone) continue;
    if (!util::AllDigits(e))
      Problem("exclude.cfg line " + Num(static_cast<long>(i + 1)) + " " + Quoted(e) +
              " holds more than digits: it never matches, as the door dials digits only");
  }
  if (entries == 0) {
    Say("no entries: no number is refused");
  } else {
    Say(Counted(entries, "entry", "entries") + "; each refuses every number that begins with it");
  }
}

void CheckDisplayFiles() {
  Heading("Display files:");
  struct Display {
    const char* name;
    const char* when;
    const char* without;
  } files[] = {
      {"intro.txt", "the introduction", "the introduction shows only its prompt"},
      {"callnote.txt", "the call note", "the call note shows only its menu and the reminder to type ATA"},
      {"validate.txt", "the closing screen", "the door shows its built-in summary of the new access"},
      {"header.rip", "before each screen, to RIP callers", "RIP callers get no header"},
  };
  for (const Display& f : files) {
    TextScan scan = ScanText(f.name);
    if (scan.error != 0) {
      Note(std::string(f.name) + " is not there (error " + Num(scan.error) + "): " + f.without +
           "; this is allowed");
      continue;
    }
    Say(std::string(f.name) + ": " + f.when);
    ReportLfAlone(f.name, scan, "its lines run together on the caller's screen");
  }
}

void CheckLog() {
  Heading("The log:");
  int32_t size = 0;
  if (platform::FindFile("telver.log", size) != 0) {
    if (!platform::PathExists("telver.log")) {
      Say("telver.log: not there yet, the door's first run creates it");
    } else if (platform::IsFolder("telver.log")) {
      Problem("telver.log is a folder: the door ends with a run-time error before its first screen");
    } else {
      // The door appends to a device such as /dev/null as to a file.
      Say("telver.log: not a plain file; the door writes its lines to it all the same");
    }
    return;
  }
  platform::Handle h = platform::kNoHandle;
  if (int16_t error = platform::OpenFile("telver.log", h); error != 0) {
    Problem("telver.log cannot be opened for writing (error " + Num(error) +
            "): the door ends with \"Runtime error " + Num(error) + "\" before its first screen");
    return;
  }
  platform::CloseFile(h);
  Say("telver.log: " + Num(size) + " bytes; each run appends its lines");
}

}  // namespace tools
