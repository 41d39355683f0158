/*
 * Reads telver.cfg two ways and compares them: the raw lines from ScanText, and the settings
 * ReadDoorConfig leaves in the shared DoorConfig. The entry point stops if the scan fails;
 * otherwise it loads the settings, pads the raw lines to seven and hands both to one check for
 * each group of lines. Those checks take the settings as what the door will do, and use the raw
 * text to quote the line and to notice input that was cut, ignored or replaced by a default.
 * Findings go straight to the report as Say, Note, Warning or Problem, so the order of calls is
 * the order of the report.
 */
#include "tools/cfgcheck.h"

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/doorcfg.h"
#include "tools/report.h"
#include "tools/textscan.h"
#include "util/shortstr.h"
#include "util/text.h"

namespace tools {
namespace {

// The caller must have tested the index with PresetExists. Without CONFIG.SL2 only the letter can
// be told, so the function returns before it asks for limits or days.
void DescribePreset(int index, bool configLoaded) {
  std::string which = std::string("preset ") + bbsdata::PresetLetter(index);
  if (!configLoaded) {
    Say("a validated caller gets " + which + " (its settings are in CONFIG.SL2, which could not be read)");
    return;
  }
  const bbsdata::AccessLimits a = bbsdata::LimitsOf(bbsdata::PresetAccess(index));
  int16_t days = bbsdata::PresetDays(index);
  std::string expiry;
  // Zero days means no expiry, so it must not reach the counted wording. A negative count is shown
  // as a bare number here and reported as a problem after the summary.
  if (days == 0) {
    expiry = "never expires";
  } else if (days < 0) {
    expiry = "day count " + Num(days);
  } else {
    expiry = "lasts " + Counted(days, "day", "days");
  }
  Say("a validated caller gets " + which + ": " + expiry + ", message access " + Num(a.messageAccess) +
      ", file access " + Num(a.fileAccess) + ", transfer ratio " + Num(a.transferRatio) + ", daily time limit " +
      Num(a.dailyTimeLimit) + ", call time limit " + Num(a.callTimeLimit));
  if (days < 0) Problem(which + " has a negative day count, " + Num(days));
}

void CheckPresetLine(const bbsdata::DoorSettings& d, const std::string& line1, bool configLoaded) {
  if (bbsdata::PresetExists(d.presetIndex)) {
    Say("line 1, the preset: " + Quoted(line1));
    if (line1.size() > 1) Note("telver.cfg line 1 " + Quoted(line1) + ": only its first letter counts");
    DescribePreset(d.presetIndex, configLoaded);
  } else if (d.presetIndex == 0) {
    Say("line 1, the preset: " + Quoted(line1) + ": none");
    Note("telver.cfg line 1 " + Quoted(line1) + " gives no preset: a validated caller's number is verified" +
         (d.excludeValidated ? " and listed" : "") +
         ", the record is left as it is, and the built-in summary's words still speak of an upgrade, so a "
         "validate.txt of your own suits it");
  } else {
    // A board may mean it, as Z: said, but no problem.
    Warning("telver.cfg line 1 " + Quoted(line1) +
            " names no preset (a letter from A to L, or Z for none): the door verifies the caller's number and "
            "raises no access");
  }
}

// Lines 2 to 4, the modem's strings, as `raw` gives each line whole.
void CheckModemStrings(const bbsdata::DoorSettings& d, const std::vector<std::string>& raw) {
  // The value is a reference into the settings, so its Capacity is the door's own limit for that
  // field. The line number counts from 1, which is why the lookup in raw subtracts 1.
  struct Field {
    int line;
    const char* what;
    const util::ShortStr& value;
  } fields[] = {{2, "the dial prefix", d.dialPrefix},
                {3, "the escape to command mode", d.escapeString},
                {4, "the hang-up command", d.hangupString}};
  for (const Field& f : fields) {
    const std::string& full = raw[static_cast<size_t>(f.line - 1)];
    Say("line " + Num(f.line) + ", " + f.what + ": " + Quoted(f.value.View()));
    // Only the raw line shows that something was cut, as the stored value never exceeds its
    // capacity. A line of exactly that length passes. An empty dial prefix is a problem, while the
    // other two strings may be empty with just a note.
    if (full.size() > f.value.Capacity())
      Problem("telver.cfg line " + Num(f.line) + ", " + f.what + ", is " + Num(static_cast<long>(full.size())) +
              " characters long: the door uses only its first " + Num(f.value.Capacity()) + ", " +
              Quoted(f.value.View()));
    else if (f.value.Empty() && f.line == 2)
      Problem("telver.cfg line 2, the dial prefix, is empty: the modem gets the number alone and does not dial");
    else if (f.value.Empty())
      Note("telver.cfg line " + Num(f.line) + ", " + f.what + ", is empty");
  }
  Say("to call back, the door sends " + Quoted(d.escapeString.View()) + ", then " + Quoted(d.hangupString.View()) +
      " and RETURN, then " + Quoted(d.dialPrefix.View()) + ", a blank and the number, up to four times");
}

void CheckExclusionSwitch(const bbsdata::DoorSettings& d, const std::string& raw5) {
  util::ShortStr line5(255, raw5);
  // The door's setting decides; the word worked out further down serves only to choose whether to
  // complain.
  if (d.excludeValidated) {
    Say("line 5: " + Quoted(line5.View()) + ": each validated number is added to exclude.cfg");
    return;
  }
  Say("line 5: " + Quoted(line5.View()) + ": validated numbers are not added to exclude.cfg");
  // The door's own reading of the line: upper-cased, blanks at both ends
  // dropped, then TRUE or anything else.
  util::ShortStr word = line5;
  // The edits work in place, so they run on a copy and the report still quotes the line as typed.
  // With them " false " becomes FALSE and stays quiet, as an empty line does, while "yes" is
  // reported.
  util::UpperCase(word);
  util::TrimSpaces(word);
  if (!word.Empty() && word != "FALSE")
    Problem("telver.cfg line 5 " + Quoted(line5.View()) +
            " does not switch the exclusion append on: only TRUE does (in any case, between blanks); "
            "write TRUE or FALSE");
}

// A non-empty areaCode means the door accepted the line. Otherwise any character but a blank marks
// a failed attempt and makes a problem, while a blank or missing line, alike after the padding,
// gets a note. Both messages end with the same consequences.
void CheckAreaCodeLine(const bbsdata::DoorSettings& d, const std::string& line6) {
  const std::string holes =
      "without it one line the caller controls can validate three users through the three dial forms, and an "
      "area code never dialled (forms 2 and 3 leave it out) is recorded as verified";
  if (!d.areaCode.Empty()) {
    Say("line 6, the board's area code: " + Quoted(d.areaCode.View()) +
        ": dial forms 2 and 3 are offered only for numbers in area code " + std::string(d.areaCode.View()) +
        ", and each validated number is listed whole, 1, the area code and the seven digits, which refuses "
        "that line in every dial form");
  } else if (line6.find_first_not_of(' ') != std::string::npos) {
    Problem("telver.cfg line 6 " + Quoted(line6) +
            " is no area code (three digits): the door takes the file as five lines; " + holes);
  } else {
    Note("telver.cfg has no line 6, the board's own area code (three digits); it is recommended: " + holes);
  }
}

// Line 7, the minutes a caller may type nothing at a prompt; the door
// gives 5 when the line is missing or is no number.
void CheckIdleLine(const bbsdata::DoorSettings& d, const std::string& line7) {
  const std::string minutes = Counted(d.idleMinutes, "minute", "minutes");
  const std::string ended = ": a caller who types nothing at a prompt for " + minutes +
                            " is ended as a lost carrier ends the run";
  // The minutes alone cannot tell a typed 5 from the default 5, so the raw line is parsed again.
  // Zero counts as valid here and has its own branch below.
  const bool valid = bbsdata::IdleMinutesOf(util::ShortStr(255, line7)).has_value();
  // This test comes first because a blank line is no number either and would otherwise be reported
  // as a bad one.
  if (line7.find_first_not_of(' ') == std::string::npos) {
    Say("no line 7, the minutes a silent caller is given" + ended);
  } else if (!valid) {
    Problem("telver.cfg line 7 " + Quoted(line7) + " is no number of minutes (up to four digits): the door takes " +
            minutes + ": a caller who types nothing at a prompt for " + minutes + " is ended");
  } else if (d.idleMinutes == 0) {
    Note("telver.cfg line 7 " + Quoted(line7) +
         ": no limit: a caller who types nothing at a prompt holds the node until the carrier drops");
  } else {
    Say("line 7, the minutes a silent caller is given: " + Quoted(line7) + ended);
  }
}

}  // namespace

// Padding comes after the count of lines, so a short file is still reported with its true length.
void CheckDoorConfig(bool configLoaded) {
  Heading("telver.cfg:");
  TextScan scan = ScanText("telver.cfg");
  // An unreadable file ends the check here, before the settings are loaded, since no line is left
  // to compare them with.
  if (scan.error != 0) {
    Problem("telver.cfg cannot be read (" + ErrorText(scan.error) +
            "): the door logs the caller's arrival and ends with \"Runtime error " + Num(scan.error) +
            "\" and exit code " + Num(scan.error));
    return;
  }
  ReportLfAlone("telver.cfg", scan, "it reads as one line and the lines after the first as empty");
  if (scan.lines.size() < 5)
    Problem("telver.cfg has " + Counted(static_cast<long>(scan.lines.size()), "line", "lines") +
            ", not five: the missing lines read as empty");
  // This must run before the checks, which take their settings from DoorConfig. The checks of
  // exclude.cfg read excludeValidated and areaCode from the same object.
  bbsdata::ReadDoorConfig();
  const bbsdata::DoorSettings& d = bbsdata::DoorConfig;
  // The seven lines whole, missing ones empty.
  std::vector<std::string> raw = scan.lines;
  // The checks index raw up to 6 without testing its size, so a file of three lines gets four
  // empty ones. A longer file keeps its extra lines, which no check here reads.
  if (raw.size() < 7) raw.resize(7);

  CheckPresetLine(d, raw[0], configLoaded);
  CheckModemStrings(d, raw);
  CheckExclusionSwitch(d, raw[4]);
  CheckAreaCodeLine(d, raw[5]);
  CheckIdleLine(d, raw[6]);
}

}  // namespace tools
