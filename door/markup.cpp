// Colour codes are looked up in one table; each row gives the local
// foreground and the ANSI text sent after escape "[". A code outside the
// table, or cut short by the end of the text, vanishes on both sides.
#include "door/markup.h"

#include <array>
#include <cstdint>

#include "bbsdata/bbsconfig.h"
#include "door/phone.h"
#include "door/run.h"
#include "host/remoteio.h"
#include "platform/console.h"
#include "util/shortstr.h"

namespace door {
namespace {

enum class CodeKind : uint8_t { Colour, Inverse, LineBreak };

struct ColourCode {
  std::string_view code;
  CodeKind kind;
  uint8_t foreground;
  std::string_view ansi;
};

constexpr std::array<ColourCode, 18> kCodes{{
    {"\\BK", CodeKind::Colour, 0, "0;30m"},
    {"\\BL", CodeKind::Colour, 1, "0;34m"},
    {"\\GR", CodeKind::Colour, 2, "0;32m"},
    {"\\LB", CodeKind::Colour, 9, "1;34m"},
    {"\\RD", CodeKind::Colour, 4, "0;31m"},
    {"\\MG", CodeKind::Colour, 5, "0;35m"},
    {"\\BR", CodeKind::Colour, 6, "0;33m"},
    {"\\GY", CodeKind::Colour, 7, "0;37m"},
    {"\\DG", CodeKind::Colour, 8, "0;37m"},
    {"\\LG", CodeKind::Colour, 10, "1;32m"},
    {"\\LC", CodeKind::Colour, 11, "1;36m"},
    {"\\LR", CodeKind::Colour, 12, "0;31m"},
    {"\\LM", CodeKind::Colour, 13, "1;35m"},
    {"\\WH", CodeKind::Colour, 15, "1;37m"},
    {"\\CY", CodeKind::Colour, 3, "0;36m"},
    {"\\YE", CodeKind::Colour, 14, "1;33m"},
    {"\\IN", CodeKind::Inverse, 0, "7m"},
    {"\\CR", CodeKind::LineBreak, 0, ""},
}};

void SendAnsi(std::string_view text) {
  util::ShortStr seq(255, "\x1b[");
  seq.Append(text);
  SendToCaller(seq.View());
}

void WriteCode(const util::ShortStr& code) {
  for (const ColourCode& row : kCodes) {
    if (code.View() != row.code) continue;
    switch (row.kind) {
      case CodeKind::Colour:
        platform::console::SetForeground(row.foreground);
        if (bbsdata::Ansi() != 0) SendAnsi(row.ansi);
        break;
      case CodeKind::Inverse:
        if (bbsdata::Ansi() != 0) SendAnsi(row.ansi);
        break;
      case CodeKind::LineBreak:
        platform::console::EndLine();
        host::SendChar(13);
        host::SendChar(10);
        break;
    }
    return;
  }
}

// Returns early only when the carrier is lost and `quitOnLoss` is false.
void Write(std::string_view raw, bool quitOnLoss) {
  const util::ShortStr text(255, raw);
  platform::console::SetBackground(0);
  size_t pos = 0;
  while (pos < text.Length()) {
    // What is said while the run ends asks only whether the caller can
    // still hear it.
    if (quitOnLoss ? !CallerOnLine() : !host::CarrierPresent()) {
      if (quitOnLoss) QuitDoor();
      return;
    }
    uint8_t c = text.At(pos);
    if (c != '\\') {
      // The door's own texts carry the menus' escape sequences, which the
      // console draws as what they mean.
      platform::console::WriteOwnChar(c);
      host::SendChar(c);
      ++pos;
      continue;
    }
    WriteCode(UpperCased(util::ShortStr(3, text.View().substr(pos, 3))));
    pos += 3;
  }
}

}  // namespace

void WriteMarkup(std::string_view text) { Write(text, true); }

void WriteMarkupWhileOnLine(std::string_view text) { Write(text, false); }

void SendToCaller(std::string_view text) { host::SendText(text.substr(0, 255)); }

}  // namespace door
