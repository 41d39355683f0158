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
#include "door/markup.h"
#include "door/run.h"
#include "host/remoteio.h"
#include "platform/console.h"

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

constexpr std::string_view kContinueButton =
    "!|1K|1B1Y0F0207QQ03010F0F0807000205070P001Y|1U0K8G00001V00<>Continue<>c";

constexpr std::array<MenuItem, 2> kContinueOrQuitItems{{
    {'C', "Continue", {"", "0;1;44m Continue \\rd Q\\lmuit "}, {"", "0;1;44m Continue \\rd Q\\lmuit "}},
    {'Q', "Quit", {" \\rdC\\lmontinue ", "0;1;44m Quit "}, {" \\rdC\\lmontinue ", "0;1;44m Quit "}},
}};
constexpr std::array<std::string_view, 2> kContinueOrQuitButtons{{
    "!|1K|1B1Y0F0207QQ03010F0F0807000205070P001Y|1U0K8G00001V00<>Continue<>c\\cr",
    "!|1UFA8G00002900<>Quit<>q|#|#|#\\cr",
}};
constexpr LightBarMenu kContinueOrQuit{
    kContinueOrQuitItems,
    kContinueOrQuitButtons,
    {"", "0;1;44m Continue \\rd Q\\lmuit"},
    "\\cr\\rd(\\lrC\\rd)\\lmontinue\\cy or \\rd(\\lrQ\\rd)\\lmuit\\cy: \\lr",
    false,
};

constexpr std::array<MenuItem, 3> kConfirmItems{{
    {'C', "Continue",
     {"", "0;1;44m Continue \\rd E\\lmdit #  \\rdQ\\lmuit "},
     {"", "0;1;44m Continue \\rd E\\lmdit #  \\rdQ\\lmuit "}},
    {'E', "Edit #",
     {"\\rd C\\lmontinue ", "0;1;44m Edit #  \\rdQ\\lmuit "},
     {"\\rd C\\lmontinue ", "0;1;44m Edit # \\rd Q\\lmuit "}},
    {'Q', "Quit",
     {"\\rd C\\lmontinue  \\rdE\\lmdit # ", "0;1;44m Quit "},
     {"\\rd C\\lmontinue  \\rdE\\lmdit # ", "0;1;44m Quit "}},
}};
constexpr std::array<std::string_view, 3> kConfirmButtons{{
    "!|1K|1B1Y0F0207QQ03010F0F0807000205070P001Y|1U0K8G00001V00<>Continue<>c\\cr",
    "!|1U318G00001X00<>Edit<>e|1B1Y0F0207QQ03040F0F0807000205070P001Y\\cr",
    "!|1UFA8G00002900<>Quit<>q|#|#|#\\cr",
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

uint8_t UpperKey(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

// Returns the index of the chosen item.
size_t RunLightBar(const LightBarMenu& menu) {
  const bool ansi = bbsdata::Ansi() != 0;
  const uint8_t rip = bbsdata::Rip();
  if (ansi && (menu.confirmation || rip == 0)) WriteCsi("s");
  if (rip != 0) {
    for (std::string_view button : menu.ripButtons) WriteMarkup(button);
  } else if (ansi) {
    WriteBar(menu.initialBar);
  } else {
    WriteMarkup(menu.plainPrompt);
  }
  if (!menu.confirmation) host::PurgeInput();

  size_t selected = 0;
  size_t highlighted = 0;
  for (;;) {
    if (!host::CarrierPresent()) QuitDoor();
    if (!host::KeyReady()) continue;
    if (ansi) WriteCsi("u");
    uint8_t key = UpperKey(host::ReadKey());
    for (size_t i = 0; i < menu.items.size(); ++i) {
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
    if (key == ' ' && ansi && !(menu.confirmation && rip == 1)) {
      highlighted = (selected + 1) % menu.items.size();
      WriteBar(menu.items[highlighted].bySpaceBar);
      selected = highlighted;
    }
  }
}

}  // namespace

util::ShortStr InputLine(bool masked, bool phone, int16_t capacity) {
  util::ShortStr line(255);
  host::PurgeInput();
  auto echo = [&](uint8_t typed) {
    uint8_t shown = masked ? uint8_t{'.'} : typed;
    platform::console::WriteChar(shown);
    line.Append(static_cast<char>(typed));
    host::SendChar(shown);
  };
  for (;;) {
    if (!host::CarrierPresent()) QuitDoor();
    if (!host::KeyReady()) continue;
    uint8_t c = host::ReadKey();
    if (c == 13) return line;
    if (c == 8) {
      if (line.Empty()) continue;
      // A supplied dash goes together with the digit after it.
      size_t drop = (phone && (line.Length() == 5 || line.Length() == 9)) ? 2 : 1;
      for (size_t i = 0; i < drop; ++i) {
        line.Truncate(line.Length() - 1u);
        EraseChar();
      }
      continue;
    }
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
  for (;;) {
    if (!host::CarrierPresent()) QuitDoor();
    if (host::KeyReady() && host::ReadKey() == 13) break;
  }
  host::SendChar(13);
  host::SendChar(10);
}

void ContinueOrQuit() {
  if (RunLightBar(kContinueOrQuit) == 1) QuitDoor();
}

ConfirmChoice ConfirmMenu() { return static_cast<ConfirmChoice>(RunLightBar(kConfirm)); }

}  // namespace door
