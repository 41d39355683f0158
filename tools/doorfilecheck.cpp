#include "tools/doorfilecheck.h"

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/doorcfg.h"
#include "bbsdata/exclusionrule.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/mounts.h"
#include "platform/textfile.h"
#include "tools/report.h"
#include "tools/textscan.h"
#include "util/text.h"

namespace tools {
namespace {

// The list read once through in pieces, as the door's reading and its
// append see it: where the first character 26 lies, and the entries after
// it, which no check reads.
struct MarkScan {
  int64_t size = 0;
  int64_t mark = -1;  // offset of the first character 26, -1: none
  long line = 1;      // the line it is on
  long hidden = 0;    // entries after it
  std::string first;  // the first of them
  std::string entry;  // the one being read
};

void TakeByte(MarkScan& s, char c) {
  if (s.mark < 0) {
    if (c == '\x1a') {
      s.mark = s.size;
    } else if (c == '\r') {
      ++s.line;
    }
    return;
  }
  if (c != '\r' && c != '\x1a') {
    s.entry += c;
    return;
  }
  // A line feed after a carriage return is no part of the next entry.
  std::string_view e = s.entry;
  if (!e.empty() && e.front() == '\n') e.remove_prefix(1);
  if (!e.empty()) {
    if (s.hidden++ == 0) s.first = e;
  }
  s.entry.clear();
}

// A character 26 ends the file for the door. Entries an editor or an old
// append left after it are never compared; when the mark lies within the
// window the door's append looks at, its next append writes over it and
// them. One further back stays, and whatever the door appended would land
// after it, read by no check: with the append on, the door validates nobody
// then.
void ReportHiddenEntries(const std::string& name) {
  MarkScan s;
  const int err = platform::ReadInPieces(name, [&](std::string_view piece) {
    for (char c : piece) {
      TakeByte(s, c);
      ++s.size;
    }
  });
  if (err != 0 || s.mark < 0) return;
  TakeByte(s, '\r');  // the last entry ends with the file
  const bool overwritten = s.size - s.mark <= static_cast<int64_t>(platform::kEndMarkWindow);
  const bool refusing = !overwritten && bbsdata::DoorConfig.excludeValidated;
  if (s.hidden == 0 && !refusing) return;
  std::string which = s.hidden == 0   ? "nothing after it counts"
                      : s.hidden == 1 ? "the entry after it, " + Quoted(s.first) + ", refuses nothing"
                                      : "the " + Num(s.hidden) + " entries after it (the first " + Quoted(s.first) +
                                            ") refuse nothing";
  std::string then;
  if (overwritten && s.hidden > 0)
    then = ", and the door's next append writes over " + std::string(s.hidden == 1 ? "it" : "them");
  if (refusing)
    then =
        ", and the door validates nobody while it is there: a number it appended would land after the mark, "
        "where no check reads it";
  Problem(name + " has a character 26 (an end-of-file mark) on line " + Num(s.line) +
          ": the door reads nothing after it, so " + which + then + ". Remove the character 26.");
}

// A number of ###-###-#### shown as far as `digits` (after the 1 of form
// 1) reach, the rest as x: 3456789 is 345-678-9xxx.
std::string Pattern(const std::string& digits) {
  std::string out;
  for (size_t i = 0; i < 10; ++i) {
    if (i == 3 || i == 6) out += '-';
    out += i < digits.size() ? digits[i] : 'x';
  }
  return out;
}

// One entry as the door reads it, with the area code of line 6 or none.
void ReportEntry(long line, const std::string& e, const util::ShortStr& area) {
  const std::string where = "exclude.cfg line " + Num(line) + " " + Quoted(e);
  if (!util::AllDigits(e)) {
    Problem(where + " holds more than digits: it never matches, as the door dials digits only");
    return;
  }
  const bbsdata::EntryMeaning m = bbsdata::MeaningOf(e, area.View());
  if (m.kind == bbsdata::EntryKind::Nothing) {
    Problem(where +
            " refuses nothing: the door dials 11 digits beginning with 1, 8 beginning with 1 or 7, and "
            "none of them begins with it");
  } else if (m.kind == bbsdata::EntryKind::LocalGroup) {
    const bool formTwo = e.size() == 8;
    Warning(where + " refuses the form-" + (formTwo ? "2" : "3") + " number " + e + " and every form-1" +
            (formTwo ? "" : " and form-2") + " number that begins with it, such as 1-" + Pattern(e.substr(1)) +
            ": lines of area code " + e.substr(1, 3) +
            " too. Without line 6 of telver.cfg the door reads a local entry as the start of longer numbers; "
            "with the board's area code there, it names its own line only");
  }
}

// With line 5 TRUE the door appends each validated number, and looks
// whether it can before it tells the caller to hang up.
void CheckAppend(const std::string& name) {
  if (!bbsdata::DoorConfig.excludeValidated) return;
  const int16_t err = platform::TextCanAppend(name);
  if (err == 0) return;
  Problem(name + " cannot be opened for appending (" + ErrorText(err) +
          "), and line 5 of telver.cfg has the door add each validated number to it: the door calls nobody back, "
          "telling each caller after the dial form that the Sysop must look at the door, and ends with \"Runtime "
          "error " +
          Num(err) + "\"");
}

}  // namespace

void CheckExclusions() {
  TextScan scan = ScanText("exclude.cfg");
  Heading("exclude.cfg:");
  if (scan.error != 0) {
    const std::string ends = "the door ends with \"Runtime error " + Num(scan.error) +
                             "\" once the caller has chosen the dial form";
    if (platform::IsFolder("exclude.cfg")) {
      Problem("exclude.cfg is a folder, not a file: " + ends + "; an empty file is enough");
    } else if (platform::PathExists("exclude.cfg")) {
      Problem("exclude.cfg is not a plain file (a device, a pipe or a socket): " + ends + "; an empty file is enough");
    } else {
      Problem("exclude.cfg cannot be read (" + ErrorText(scan.error) + "): " + ends + "; an empty file is enough");
    }
    return;
  }
  ReportLfAlone("exclude.cfg", scan, "it reads as one line and excludes nothing");
  ReportHiddenEntries("exclude.cfg");
  CheckAppend("exclude.cfg");
  const util::ShortStr& area = bbsdata::DoorConfig.areaCode;
  int entries = 0;
  for (size_t i = 0; i < scan.lines.size(); ++i) {
    const std::string& e = scan.lines[i];
    if (e.empty()) continue;
    ++entries;
    if (scan.lfAlone) continue;
    ReportEntry(static_cast<long>(i + 1), e, area);
  }
  if (entries == 0) {
    Say("no entries: no number is refused");
    return;
  }
  std::string lines = "; one of a line's own numbers (1 and ten digits, or ten digits";
  if (!area.Empty()) lines += ", or 1 and seven or seven in area code " + std::string(area.View());
  Say(Counted(entries, "entry", "entries") + "; each refuses every number that begins with it" + lines +
      ") refuses that line" + (area.Empty() ? "" : " in every dial form") + " and no other");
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
      Note(std::string(f.name) + " is not there (error " + Num(scan.error) + "): " + f.without + "; this is allowed");
      continue;
    }
    Say(std::string(f.name) + ": " + f.when);
    ReportLfAlone(f.name, scan, "its lines run together on the caller's screen");
  }
}

void CheckLog() {
  Heading("The log:");
  const std::string ends = "at its first log line, before its first screen";
  const char* log = "telver.log";
  if (platform::IsFolder(log)) {
    Problem("telver.log is a folder: the door ends with a run-time error " + ends);
    return;
  }
  if (!platform::PathExists(log)) {
    // The door's first line creates it, in the folder it runs in.
    if (int16_t error = platform::TextCanAppend(log, true); error != 0) {
      Problem("telver.log is not there and cannot be made in the door's folder (" + ErrorText(error) +
              "): the door ends with \"Runtime error " + Num(error) + "\" " + ends);
    } else {
      Say("telver.log: not there yet, the door's first run creates it");
    }
    return;
  }
  if (int16_t error = platform::TextCanAppend(log); error != 0) {
    Problem("telver.log cannot be opened for appending (" + ErrorText(error) +
            "): the door ends with \"Runtime "
            "error " +
            Num(error) + "\" " + ends);
    return;
  }
  int32_t size = 0;
  if (platform::FindFile(log, size) != 0) {
    // The door appends to a device such as /dev/null as to a file.
    Say("telver.log: not a plain file; the door writes its lines to it all the same");
  } else {
    Say("telver.log: " + Num(size) + " bytes; each run appends its lines");
  }
}

}  // namespace tools
