// telreset: when the access of the caller on line has expired, give the user
// the access preset named by the letter on the command line, with a new
// expiry date. It prints nothing unless something fails.
#pragma once

#include <cstdint>
#include <span>

namespace reset {

// The preset chosen on the command line: the first character, upper-cased,
// minus 64 ("A" is 1). Only 1 to 12 select a preset.
extern int16_t PresetIndex;

// The whole run, once the modules have started (reset/startup.h); ends the
// program (0 at its normal end).
[[noreturn]] void RunReset(int argc, char** argv);

void OpenResetFiles();
// A USER.SL2 whose header was not read, or says a record size of 0, gives
// no record: one line on standard error says which.
void TellWhenNoRecordWasRead();
// A lock that does not clear at the write-back is said on the console and
// in one line on standard error; the run goes on.
void ApplyExpiredPreset();

// Whether a user record's access expiry date has passed today. The empty
// date never expires.
bool AccessExpired(std::span<const uint8_t> record);

}  // namespace reset
