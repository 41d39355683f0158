// The caller's answers: a typed line with echo on both screens, the
// press-RETURN wait and the light-bar menus. Input comes from the caller
// only; every wait tests the carrier first, and a caller silent for
// telver.cfg's minutes is ended as a lost carrier is.
#pragma once

#include <cstdint>

#include "util/shortstr.h"

namespace door {

// A key of the caller's terminal: one byte, or a whole key sequence (ESC [
// parameters and a final byte, or ESC O and one byte), which is never taken
// as its letters. An ESC that no "[" or "O" follows within a few ticks is a
// byte, and what follows it the next key.
enum class KeyKind : uint8_t { Byte, Up, Down, Right, Left, Sequence };
struct CallerKey {
  KeyKind kind;
  uint8_t byte;  // KeyKind::Byte only
};
// KeyReady, counting a byte kept after a lone ESC or a cut sequence.
bool CallerKeyReady();
// A prompt's wait for the caller's next key, counted on the one monotonic
// clock from the prompt and from each key: a lost carrier ends the run,
// and so do DoorConfig.idleMinutes without a key (none when 0), after one
// line that says so.
class KeyWait {
 public:
  KeyWait();
  // One look: true when a key is there to read.
  bool Ready();

 private:
  int64_t since_;
};
// The next key, once CallerKeyReady said yes.
CallerKey ReadCallerKey();

// A line without its ending CR. Characters past `capacity` are dropped
// without echo. In phone mode only digits and the dash are taken (every
// other key is ignored) and the editor supplies the two dashes of
// ###-###-####.
util::ShortStr InputLine(bool masked, bool phone, int16_t capacity);
// InputLine's flags by name at its calls: InputLine(kMaskedEcho, kAnyKeys, 25).
inline constexpr bool kMaskedEcho = true;  // every character shows as "."
inline constexpr bool kPlainEcho = false;
inline constexpr bool kPhoneMode = true;  // digits and dashes, ###-###-####
inline constexpr bool kAnyKeys = false;
// Takes one character back on both screens.
void EraseChar();
void WaitForReturn();

// Returns on Continue; Quit ends the run.
void ContinueOrQuit();

enum class ConfirmChoice : uint8_t { Continue = 0, EditNumber = 1, Quit = 2 };
// The menu under the confirmation screen.
ConfirmChoice ConfirmMenu();

}  // namespace door
