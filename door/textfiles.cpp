// Display files are read one character at a time, so the carrier is tested
// before every character and a colour code costs one WriteMarkup of its
// three characters. Only the low seven bits of a character count.
#include "door/textfiles.h"

#include <cstdint>
#include <string>

#include "bbsdata/bbsconfig.h"
#include "door/input.h"
#include "door/markup.h"
#include "door/run.h"
#include "host/remoteio.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/textfile.h"

namespace door {
namespace {

void LineBreakBoth() {
  platform::console::EndLine();
  host::SendChar(13);
  host::SendChar(10);
}

uint8_t ReadChar(platform::TextFile& f) {
  uint8_t c = 26;
  platform::CheckIo(platform::TextReadChar(f, c));
  return c;
}

}  // namespace

void ShowTextFile(std::string_view name) {
  LineBreakBoth();
  platform::TextFile file;
  LastIoResult = platform::TextOpenRead(file, std::string(name));
  if (LastIoResult != 0) return;
  while (!platform::TextEof(file)) {
    if (!CallerOnLine()) QuitDoor();
    uint8_t c = ReadChar(file) & 0x7F;
    if (c == 13) {
      LineBreakBoth();
    } else if (c == '\\') {
      // The two characters of a code are taken as they are: no bit cleared,
      // a CR among them is no line break.
      char code[3] = {'\\', static_cast<char>(ReadChar(file)), static_cast<char>(ReadChar(file))};
      WriteMarkup(std::string_view(code, 3));
    } else if (c >= 32) {
      platform::console::WriteChar(c);
      host::SendChar(c);
    }
  }
  platform::CheckIo(platform::TextClose(file));
}

void ClearScreens() {
  if (bbsdata::Rip() != 0) ShowTextFile("header.rip");
  platform::console::ClearScreen();
  if (bbsdata::Ansi() != 0) {
    // ESC [ H after ESC [ 2 J: an ANSI.SYS screen homes on 2J by itself,
    // the VT100 family does not, and the new screen must start top left.
    for (uint8_t c : {uint8_t{27}, uint8_t{'['}, uint8_t{'2'}, uint8_t{'J'}, uint8_t{27}, uint8_t{'['}, uint8_t{'H'}}) {
      host::SendChar(c);
    }
  }
}

void ShowIntro() {
  ClearScreens();
  ShowTextFile("intro.txt");
  WaitForReturn();
}

}  // namespace door
