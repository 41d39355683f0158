// The door's own files in the directory it runs in: telver.cfg, the
// sysop's settings (five lines, the board's own area code on a sixth and
// the minutes a silent caller is given on a seventh) read once per run, and telver.log, one time-stamped line per
// event, opened and closed for each line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/shortstr.h"

namespace bbsdata {

struct DoorSettings {
  util::ShortStr presetLetter{5};  // upper-cased; "Z" means none
  util::ShortStr dialPrefix{10};
  util::ShortStr escapeString{10};
  util::ShortStr hangupString{10};
  bool excludeValidated = false;
  // 1..12 name a preset; any other value means no upgrade.
  int16_t presetIndex = 0;
  // The board's own area code, three digits, or empty when line 6 is
  // missing or holds anything else: then the door does not know which
  // numbers its local forms reach.
  util::ShortStr areaCode{3};
  // Minutes without a key at a prompt before the run ends; 0: no limit.
  int idleMinutes = kDefaultIdleMinutes;
  static constexpr int kDefaultIdleMinutes = 5;
};

// Line 6 as the door takes it: three digits between any blanks, or empty.
util::ShortStr AreaCodeOf(const util::ShortStr& line);
// Line 7 as the door takes it: one to four digits between any blanks, the
// minutes; nothing for anything else (a missing line too), for which the
// door takes the 5 of a file without it.
std::optional<int> IdleMinutesOf(const util::ShortStr& line);

extern DoorSettings DoorConfig;

// Fills DoorConfig; a missing or unreadable file is the fatal I/O exit.
void ReadDoorConfig();
// Appends "date h:m - message" and flushes it to the disk. The log is
// created only when it does not exist; one that exists and takes no line
// is the fatal I/O exit.
void LogLine(std::string_view message);
// The same, returning the error instead: for a line written while the
// program already ends for another reason.
int16_t AppendLogLine(std::string_view message);

}  // namespace bbsdata
