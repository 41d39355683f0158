// Line input and the light-bar menus. A menu is data: its items with their
// hot keys, words and bar texts, its RIP buttons and its prompt; one loop
// runs both menus, and two flags carry where the confirmation menu behaves
// differently under RIP.
#include "door/input.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/doorcfg.h"
#include "door/markup.h"
#include "door/run.h"
#include "host/remoteio.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "util/text.h"

namespace door {
namespace {

// A bar text is `before`, then CsiPrefix, then `after`.
struct BarText {
  std::string_view before;
  std::string_view after;
};

struct MenuItem {
  uint8_t hotKey;
  std::string_view word;
  BarText byHotKey;
  BarText bySpaceBar;
};

struct LightBarMenu {
  std::span<const MenuItem> items;
  std::span<const std::string_view> ripButtons;
  BarText initialBar;
  std::string_view plainPrompt;
  // The confirmation menu saves the cursor under RIP too, answers hot keys
  // with plain words under RIP, and ignores the blank when RIP is 1.
  bool confirmation;
};

constexpr std::string_view kContinueButton = "!|1K|1B1Y0F0207QQ03010F0F0807000205070P001Y|1U0K8G00001V00<>Continue<>c";

constexpr std::array<MenuItem, 2> kContinueOrQuitItems{{
    {'C', "Continue", {"", "0;1;44m Continue \\rd Q\\lmuit "}, {"", "0;1;44m Continue \\rd Q\\lmuit "}},
    {'Q', "Quit", {" \\rdC\\lmontinue ", "0;1;44m Quit "}, {" \\rdC\\lmontinue ", "0;1;44m Quit "}},
}};
// Each button is a line of its own: the menu ends each with a line break.
constexpr std::array<std::string_view, 2> kContinueOrQuitButtons{{
    kContinueButton,
    "!|1UFA8G00002900<>Quit<>q|#|#|#",
}};
constexpr LightBarMenu kContinueOrQuit{
    kContinueOrQuitItems,
    kContinueOrQuitButtons,
    {"", "0;1;44m Continue \\rd Q\\lmuit"},
    "\\cr\\rd(\\lrC\\rd)\\lmontinue\\cy or \\rd(\\lrQ\\rd)\\lmuit\\cy: \\lr",
    false,
};

constexpr std::array<MenuItem, 3> kConfirmItems{{
    {'C',
     "Continue",
     {"", "0;1;44m Continue \\rd E\\lmdit #  \\rdQ\\lmuit "},
     {"", "0;1;44m Continue \\rd E\\lmdit #  \\rdQ\\lmuit "}},
    {'E',
     "Edit #",
     {"\\rd C\\lmontinue ", "0;1;44m Edit #  \\rdQ\\lmuit "},
     {"\\rd C\\lmontinue ", "0;1;44m Edit # \\rd Q\\lmuit "}},
    {'Q',
     "Quit",
     {"\\rd C\\lmontinue  \\rdE\\lmdit # ", "0;1;44m Quit "},
     {"\\rd C\\lmontinue  \\rdE\\lmdit # ", "0;1;44m Quit "}},
}};
constexpr std::array<std::string_view, 3> kConfirmButtons{{
    kContinueButton,
    "!|1U318G00001X00<>Edit<>e|1B1Y0F0207QQ03040F0F0807000205070P001Y",
    "!|1UFA8G00002900<>Quit<>q|#|#|#",
}};
constexpr LightBarMenu kConfirm{
    kConfirmItems,
    kConfirmButtons,
    {"", "0;1;44m Continue \\rd E\\lmdit #  \\rdQ\\lmuit "},
    "\\rd(\\lrC\\rd)\\lmontinue\\cy, \\rd(\\lrE\\rd)\\lmdit #\\cy, \\rd(\\lrQ\\rd)\\lmuit\\cy\\lr: ",
    true,
};

void WriteCsi(std::string_view tail) {
  util::ShortStr text(255, CsiPrefix.View());
  text.Append(tail);
  WriteMarkup(text.View());
}

void WriteBar(const BarText& bar) {
  util::ShortStr text(255, bar.before);
  text.Append(CsiPrefix.View());
  text.Append(bar.after);
  WriteMarkup(text.View());
}

// How many key questions a sequence waits for its next byte: each waits up
// to a tick on a line, so a lone ESC is known after about three ticks,
// while a terminal sends a sequence's bytes together.
constexpr int kSequenceWaits = 3;
constexpr size_t kMaxSequence = 32;

// A byte that followed a lone ESC, or a control byte that cut a sequence
// short, kept as the next key.
int heldKey = -1;

uint8_t NextByte() {
  if (heldKey >= 0) {
    auto c = static_cast<uint8_t>(heldKey);
    heldKey = -1;
    return c;
  }
  return host::ReadKey();
}

// The next byte of a sequence, if one comes within the wait.
bool SequenceByte(uint8_t& c) {
  for (int i = 0; i < kSequenceWaits; ++i) {
    if (!CallerOnLine()) QuitDoor();
    if (host::KeyReady()) {
      c = host::ReadKey();
      return true;
    }
  }
  return false;
}

CallerKey Arrow(uint8_t final) {
  switch (final) {
    case 'A': return {KeyKind::Up, 0};
    case 'B': return {KeyKind::Down, 0};
    case 'C': return {KeyKind::Right, 0};
    case 'D': return {KeyKind::Left, 0};
    default: return {KeyKind::Sequence, 0};
  }
}

// ESC [ was read: parameter and intermediate bytes up to the final byte.
CallerKey ControlSequence() {
  uint8_t c = 0;
  for (size_t n = 0; n < kMaxSequence; ++n) {
    if (!SequenceByte(c)) return {KeyKind::Sequence, 0};
    if (c >= 0x40 && c <= 0x7E) return Arrow(c);
    if (c < 0x20 || c > 0x3F) {
      // A RETURN (or another control key) right after a cut sequence is
      // still a key of its own.
      if (c < 0x20) heldKey = c;
      return {KeyKind::Sequence, 0};
    }
  }
  return {KeyKind::Sequence, 0};
}

// The light bar moves on a blank, and on right and down; left and up move
// it back. The confirmation menu under RIP 1 has no moving bar.
bool BarMoves(const LightBarMenu& menu, bool ansi, uint8_t rip) { return ansi && !(menu.confirmation && rip == 1); }

// Returns the index of the chosen item.
size_t RunLightBar(const LightBarMenu& menu) {
  const bool ansi = bbsdata::Ansi() != 0;
  const uint8_t rip = bbsdata::Rip();
  if (ansi && (menu.confirmation || rip == 0)) WriteCsi("s");
  if (rip != 0) {
    for (std::string_view button : menu.ripButtons) WriteMarkup(std::string(button) + "\\cr");
  } else if (ansi) {
    WriteBar(menu.initialBar);
  } else {
    WriteMarkup(menu.plainPrompt);
  }
  if (!menu.confirmation) host::PurgeInput();

  size_t selected = 0;
  size_t highlighted = 0;
  const size_t count = menu.items.size();
  KeyWait wait;
  for (;;) {
    if (!wait.Ready()) continue;
    if (ansi) WriteCsi("u");
    CallerKey read = ReadCallerKey();
    if (read.kind != KeyKind::Byte) {
      if (read.kind == KeyKind::Sequence || !BarMoves(menu, ansi, rip)) continue;
      bool back = read.kind == KeyKind::Left || read.kind == KeyKind::Up;
      highlighted = back ? (selected + count - 1) % count : (selected + 1) % count;
      WriteBar(menu.items[highlighted].bySpaceBar);
      selected = highlighted;
      continue;
    }
    uint8_t key = util::UpperAscii(read.byte);
    for (size_t i = 0; i < count; ++i) {
      if (key != menu.items[i].hotKey) continue;
      selected = i;
      if (ansi && highlighted != i && !(menu.confirmation && rip != 0)) {
        WriteBar(menu.items[i].byHotKey);
      } else {
        WriteMarkup(menu.items[i].word);
      }
      return selected;
    }
    if (key == 13 && ansi) return selected;
    if (key == ' ' && BarMoves(menu, ansi, rip)) {
      highlighted = (selected + 1) % count;
      WriteBar(menu.items[highlighted].bySpaceBar);
      selected = highlighted;
    }
  }
}

// The silent caller's end: one line, then the end a lost carrier gets.
[[noreturn]] void EndSilentCall() {
  const int minutes = bbsdata::DoorConfig.idleMinutes;
  std::string line = "\\cr\\cr\\cyNo key for " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes") +
                     ", so this call ends here";
  if (DialStarted && !Validated) {
    TellCaller(line + " and your access has not been changed.\\cr");
  } else {
    WriteMarkup(line + ".\\cr");
  }
  QuitDoor();
}

}  // namespace

bool CallerKeyReady() { return heldKey >= 0 || host::KeyReady(); }

KeyWait::KeyWait() : since_(platform::MonotonicMs()) {}

bool KeyWait::Ready() {
  if (!CallerOnLine()) QuitDoor();
  const int64_t now = platform::MonotonicMs();
  if (CallerKeyReady()) {
    since_ = now;
    return true;
  }
  const int64_t limitMs = int64_t{bbsdata::DoorConfig.idleMinutes} * 60'000;
  if (limitMs > 0 && now - since_ >= limitMs) EndSilentCall();
  return false;
}

CallerKey ReadCallerKey() {
  uint8_t c = NextByte();
  if (c != 27) return {KeyKind::Byte, c};
  uint8_t next = 0;
  if (!SequenceByte(next)) return {KeyKind::Byte, 27};
  if (next == '[') return ControlSequence();
  if (next == 'O') {
    uint8_t final = 0;
    if (!SequenceByte(final)) return {KeyKind::Sequence, 0};
    return Arrow(final);
  }
  // Only "[" and "O" start a sequence: a key typed right after ESC is a key
  // of its own (a second ESC may start one), never dropped with the ESC.
  heldKey = next;
  return {KeyKind::Byte, 27};
}

util::ShortStr InputLine(bool masked, bool phone, int16_t capacity) {
  util::ShortStr line(255);
  host::PurgeInput();
  heldKey = -1;
  auto echo = [&](uint8_t typed) {
    uint8_t shown = masked ? uint8_t{'.'} : typed;
    platform::console::WriteChar(shown);
    line.Append(static_cast<char>(typed));
    host::SendChar(shown);
  };
  KeyWait wait;
  for (;;) {
    if (!wait.Ready()) continue;
    CallerKey key = ReadCallerKey();
    if (key.kind != KeyKind::Byte) continue;  // an arrow or other sequence: ignored whole
    uint8_t c = key.byte;
    if (c == 13) return line;
    // Terminals send DEL or BS for the same key; DEL is no character of a
    // name, a number or a password.
    if (c == 8 || c == 127) {
      if (line.Empty()) continue;
      // A supplied dash goes together with the digit after it.
      size_t drop = (phone && (line.Length() == 5 || line.Length() == 9)) ? 2 : 1;
      for (size_t i = 0; i < drop; ++i) {
        line.Truncate(line.Length() - 1u);
        EraseChar();
      }
      continue;
    }
    // A phone number is digits and dashes. Nothing else is echoed, so what
    // a caller types here can never reach the BBS's modem as "+++" or AT.
    if (phone && !((c >= '0' && c <= '9') || c == '-')) continue;
    if (line.Length() >= capacity) continue;
    if (phone && (line.Length() == 3 || line.Length() == 7)) {
      // The dash of ###-###-#### comes from the editor: a typed "-" is taken
      // as it, any other key follows it, so a caller may type dashes or not.
      echo('-');
      if (c == '-' || line.Length() >= capacity) continue;
    }
    echo(c);
  }
}

void EraseChar() {
  constexpr std::string_view kErase = "\b \b";
  SendToCaller(kErase);
  platform::console::Write(kErase);
}

void WaitForReturn() {
  if (bbsdata::Rip() != 0) {
    WriteMarkup(std::string(kContinueButton) + "`m|#|#|#\\cr");
  } else {
    WriteMarkup("\\cyPress [\\mgRETURN\\cy]");
  }
  KeyWait wait;
  for (;;) {
    if (!wait.Ready()) continue;
    CallerKey key = ReadCallerKey();
    if (key.kind == KeyKind::Byte && key.byte == 13) break;
  }
  host::SendChar(13);
  host::SendChar(10);
}

void ContinueOrQuit() {
  if (RunLightBar(kContinueOrQuit) == 1) QuitDoor();
}

ConfirmChoice ConfirmMenu() { return static_cast<ConfirmChoice>(RunLightBar(kConfirm)); }

}  // namespace door
