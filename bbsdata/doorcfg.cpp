// telver.cfg is read once, right after the arrival is logged. telver.log is
// shared by every node that runs the door: each line is built whole and
// goes out in one write on an appending descriptor, under the text layer's
// append lock.
#include "bbsdata/doorcfg.h"

#include <string>

#include "bbsdata/bbsconfig.h"
#include "host/today.h"
#include "platform/exit.h"
#include "platform/textfile.h"
#include "util/dates.h"
#include "util/text.h"

namespace bbsdata {

DoorSettings DoorConfig;

void ReadDoorConfig() {
  platform::TextFile file;
  platform::CheckIo(platform::TextOpenRead(file, "telver.cfg"));
  platform::CheckIo(platform::TextReadLine(file, DoorConfig.presetLetter));
  platform::CheckIo(platform::TextReadLine(file, DoorConfig.dialPrefix));
  platform::CheckIo(platform::TextReadLine(file, DoorConfig.escapeString));
  platform::CheckIo(platform::TextReadLine(file, DoorConfig.hangupString));
  util::ShortStr exclude(255);
  platform::CheckIo(platform::TextReadLine(file, exclude));
  util::UpperCase(exclude);
  util::TrimSpaces(exclude);
  DoorConfig.excludeValidated = exclude == "TRUE";
  util::ShortStr area(255);
  platform::CheckIo(platform::TextReadLine(file, area));
  DoorConfig.areaCode = AreaCodeOf(area);
  util::ShortStr idle(255);
  platform::CheckIo(platform::TextReadLine(file, idle));
  DoorConfig.idleMinutes = IdleMinutesOf(idle).value_or(DoorSettings::kDefaultIdleMinutes);
  platform::CheckIo(platform::TextClose(file));

  util::UpperCase(DoorConfig.presetLetter);
  DoorConfig.presetIndex = DoorConfig.presetLetter == "Z" ? 0 : PresetIndexOf(DoorConfig.presetLetter.View());
}

util::ShortStr AreaCodeOf(const util::ShortStr& line) {
  util::ShortStr trimmed = line;
  util::TrimSpaces(trimmed);
  util::ShortStr none(3);
  if (trimmed.Length() != 3 || !util::AllDigits(trimmed.View())) return none;
  return util::ShortStr(3, trimmed.View());
}

std::optional<int> IdleMinutesOf(const util::ShortStr& line) {
  util::ShortStr trimmed = line;
  util::TrimSpaces(trimmed);
  if (trimmed.Length() > 4 || !util::AllDigits(trimmed.View())) return std::nullopt;
  int minutes = 0;
  for (char c : trimmed.View()) minutes = minutes * 10 + (c - '0');
  return minutes;
}

int16_t AppendLogLine(std::string_view message) {
  platform::TextFile file;
  // Only a log that is not there is created, in the same open, so nodes
  // starting at once cannot empty each other's lines; one that exists but
  // takes no line is an error, never emptied and written anew.
  if (int16_t err = platform::TextOpenAppend(file, "telver.log", true); err != 0) return err;

  util::HourMinute now = host::NowHourMinute();
  util::ShortStr line(255, util::DateText(host::TodayPacked(), DateFormat()).View());
  line.Append(' ');
  line.Append(std::to_string(now.hour));
  line.Append(':');
  line.Append(std::to_string(now.minute));
  line.Append(" - ");
  line.Append(message);
  int16_t err = platform::TextWriteLine(file, line.View());
  // A line is on the disk before the run goes on to say or do what follows
  // it (the closing screen after " VALIDATED at ").
  if (err == 0) err = platform::TextFlush(file);
  if (err != 0) {
    (void)platform::TextClose(file);
    return err;
  }
  return platform::TextClose(file);
}

void LogLine(std::string_view message) { platform::CheckIo(AppendLogLine(message)); }

}  // namespace bbsdata
