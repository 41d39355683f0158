// The callback: the call note that tells the caller to hang up and make
// the modem answer, then the dial through the host's service, which ends
// the first call, dials up to four times and re-opens the caller's port at
// the speed the modem's connect message names.
#pragma once

#include <cstdint>
#include <string_view>

namespace door {

// Returns on Continue; Quit or a lost carrier ends the run.
void ShowCallNote();
// Always returns: whether the call was answered shows in CarrierPresent.
void DialCaller();
// The modem's end of a call, as the dial and QuitDoor both begin it:
// telver.cfg's escape, a wait of 10 ticks, its hang-up command and CR LF.
void SendHangUpStrings();
// The caller's port, at the fixed speed when the configuration locks it;
// the same choice at start-up and after the dial.
void OpenCallerPort();
// The speed code of a connect message's digits; 0 when no row matches.
uint8_t ConnectSpeedCode(std::string_view digits);

}  // namespace door
