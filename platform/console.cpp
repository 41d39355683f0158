// The local console over standard output and input. Each operation writes
// its bytes at once; a write that fails ends the program through the fatal
// I/O exit, like a console failure on the PC.
#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/exit.h"
#include "platform/files.h"
#include "platform/sys.h"

namespace platform::console {
namespace {

// Code page 437 as the PC text screen shows it, in UTF-8.
constexpr const char* kGlyphs[256] = {
    "\x20", "\xe2\x98\xba", "\xe2\x98\xbb", "\xe2\x99\xa5", "\xe2\x99\xa6", "\xe2\x99\xa3", "\xe2\x99\xa0", "\xe2\x80\xa2",
    "\xe2\x97\x98", "\xe2\x97\x8b", "\xe2\x97\x99", "\xe2\x99\x82", "\xe2\x99\x80", "\xe2\x99\xaa", "\xe2\x99\xab", "\xe2\x98\xbc",
    "\xe2\x96\xba", "\xe2\x97\x84", "\xe2\x86\x95", "\xe2\x80\xbc", "\xc2\xb6", "\xc2\xa7", "\xe2\x96\xac", "\xe2\x86\xa8",
    "\xe2\x86\x91", "\xe2\x86\x93", "\xe2\x86\x92", "\xe2\x86\x90", "\xe2\x88\x9f", "\xe2\x86\x94", "\xe2\x96\xb2", "\xe2\x96\xbc",
    "\x20", "\x21", "\x22", "\x23", "\x24", "\x25", "\x26", "\x27",
    "\x28", "\x29", "\x2a", "\x2b", "\x2c", "\x2d", "\x2e", "\x2f",
    "\x30", "\x31", "\x32", "\x33", "\x34", "\x35", "\x36", "\x37",
    "\x38", "\x39", "\x3a", "\x3b", "\x3c", "\x3d", "\x3e", "\x3f",
    "\x40", "\x41", "\x42", "\x43", "\x44", "\x45", "\x46", "\x47",
    "\x48", "\x49", "\x4a", "\x4b", "\x4c", "\x4d", "\x4e", "\x4f",
    "\x50", "\x51", "\x52", "\x53", "\x54", "\x55", "\x56", "\x57",
    "\x58", "\x59", "\x5a", "\x5b", "\x5c", "\x5d", "\x5e", "\x5f",
    "\x60", "\x61", "\x62", "\x63", "\x64", "\x65", "\x66", "\x67",
    "\x68", "\x69", "\x6a", "\x6b", "\x6c", "\x6d", "\x6e", "\x6f",
    "\x70", "\x71", "\x72", "\x73", "\x74", "\x75", "\x76", "\x77",
    "\x78", "\x79", "\x7a", "\x7b", "\x7c", "\x7d", "\x7e", "\xe2\x8c\x82",
    "\xc3\x87", "\xc3\xbc", "\xc3\xa9", "\xc3\xa2", "\xc3\xa4", "\xc3\xa0", "\xc3\xa5", "\xc3\xa7",
    "\xc3\xaa", "\xc3\xab", "\xc3\xa8", "\xc3\xaf", "\xc3\xae", "\xc3\xac", "\xc3\x84", "\xc3\x85",
    "\xc3\x89", "\xc3\xa6", "\xc3\x86", "\xc3\xb4", "\xc3\xb6", "\xc3\xb2", "\xc3\xbb", "\xc3\xb9",
    "\xc3\xbf", "\xc3\x96", "\xc3\x9c", "\xc2\xa2", "\xc2\xa3", "\xc2\xa5", "\xe2\x82\xa7", "\xc6\x92",
    "\xc3\xa1", "\xc3\xad", "\xc3\xb3", "\xc3\xba", "\xc3\xb1", "\xc3\x91", "\xc2\xaa", "\xc2\xba",
    "\xc2\xbf", "\xe2\x8c\x90", "\xc2\xac", "\xc2\xbd", "\xc2\xbc", "\xc2\xa1", "\xc2\xab", "\xc2\xbb",
    "\xe2\x96\x91", "\xe2\x96\x92", "\xe2\x96\x93", "\xe2\x94\x82", "\xe2\x94\xa4", "\xe2\x95\xa1", "\xe2\x95\xa2", "\xe2\x95\x96",
    "\xe2\x95\x95", "\xe2\x95\xa3", "\xe2\x95\x91", "\xe2\x95\x97", "\xe2\x95\x9d", "\xe2\x95\x9c", "\xe2\x95\x9b", "\xe2\x94\x90",
    "\xe2\x94\x94", "\xe2\x94\xb4", "\xe2\x94\xac", "\xe2\x94\x9c", "\xe2\x94\x80", "\xe2\x94\xbc", "\xe2\x95\x9e", "\xe2\x95\x9f",
    "\xe2\x95\x9a", "\xe2\x95\x94", "\xe2\x95\xa9", "\xe2\x95\xa6", "\xe2\x95\xa0", "\xe2\x95\x90", "\xe2\x95\xac", "\xe2\x95\xa7",
    "\xe2\x95\xa8", "\xe2\x95\xa4", "\xe2\x95\xa5", "\xe2\x95\x99", "\xe2\x95\x98", "\xe2\x95\x92", "\xe2\x95\x93", "\xe2\x95\xab",
    "\xe2\x95\xaa", "\xe2\x94\x98", "\xe2\x94\x8c", "\xe2\x96\x88", "\xe2\x96\x84", "\xe2\x96\x8c", "\xe2\x96\x90", "\xe2\x96\x80",
    "\xce\xb1", "\xc3\x9f", "\xce\x93", "\xcf\x80", "\xce\xa3", "\xcf\x83", "\xc2\xb5", "\xcf\x84",
    "\xce\xa6", "\xce\x98", "\xce\xa9", "\xce\xb4", "\xe2\x88\x9e", "\xcf\x86", "\xce\xb5", "\xe2\x88\xa9",
    "\xe2\x89\xa1", "\xc2\xb1", "\xe2\x89\xa5", "\xe2\x89\xa4", "\xe2\x8c\xa0", "\xe2\x8c\xa1", "\xc3\xb7", "\xe2\x89\x88",
    "\xc2\xb0", "\xe2\x88\x99", "\xc2\xb7", "\xe2\x88\x9a", "\xe2\x81\xbf", "\xc2\xb2", "\xe2\x96\xa0", "\xc2\xa0",
};

// PC colour number to the ANSI colour of the same hue.
constexpr uint8_t kAnsiHue[8] = {0, 4, 2, 6, 1, 5, 3, 7};

Attr attr;
bool terminal = false;
bool started = false;
bool videoServices = false;
size_t column = 0;
// The attribute last sent to the terminal; none after a reset.
bool sentValid = false;
Attr sent;

void Emit(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t r = sys::Write(1, bytes.data() + done, bytes.size() - done);
    if (r <= 0) FatalIoExit(r < 0 ? ErrnoToDos(errno) : dos::kShortWrite);
    done += static_cast<size_t>(r);
  }
}

void AppendColour(std::string& out) {
  if (!terminal) return;
  if (sentValid && sent.fg == attr.fg && sent.bg == attr.bg && sent.blink == attr.blink) return;
  out += "\x1b[0;";
  out += std::to_string((attr.fg < 8 ? 30 : 90) + kAnsiHue[attr.fg & 7]);
  out += ';';
  out += std::to_string(40 + kAnsiHue[attr.bg & 7]);
  if (attr.blink) out += ";5";
  out += 'm';
  sent = attr;
  sentValid = true;
}

void AppendChar(std::string& out, uint8_t c) {
  if (c == 8) {
    if (column > 0) {
      --column;
      out += '\b';
    }
    return;
  }
  AppendColour(out);
  out += kGlyphs[c];
  ++column;
}

}  // namespace

void Startup() {
  if (started) return;
  started = true;
  terminal = ::isatty(1) == 1;
  // A sysop closing the console's pipe must end the program through its exit
  // path, not kill it before the hooks release the user file's lock.
  ::signal(SIGPIPE, SIG_IGN);
}

bool IsTerminal() { return terminal; }

Attr GetAttr() { return attr; }
void SetAttr(Attr a) {
  attr = {static_cast<uint8_t>(a.fg & 15), static_cast<uint8_t>(a.bg & 7), a.blink};
}
void SetForeground(uint8_t fg) {
  attr.fg = static_cast<uint8_t>(fg & 15);
  attr.blink = false;
}
void SetBackground(uint8_t bg) { attr.bg = static_cast<uint8_t>(bg & 7); }
void SetVideoServices(bool on) { videoServices = on; }

void WriteChar(uint8_t c) {
  std::string out;
  AppendChar(out, c);
  Emit(out);
}

void Write(std::string_view bytes) {
  std::string out;
  for (char c : bytes) AppendChar(out, static_cast<uint8_t>(c));
  Emit(out);
}

void EndLine() {
  Emit(terminal ? "\r\n" : "\n");
  column = 0;
}

void WriteLine(std::string_view bytes) {
  Write(bytes);
  EndLine();
}

void EndLineIfNeeded() {
  if (column != 0) EndLine();
}

void ClearScreen() {
  if (terminal) {
    std::string out;
    sentValid = false;
    AppendColour(out);
    out += "\x1b[2J\x1b[H";
    Emit(out);
  } else {
    // A form feed marks where a new screen starts in a captured console.
    Emit("\f");
  }
  column = 0;
}

void Flush() {}

util::ShortStr ReadLine() {
  util::ShortStr line(255);
  for (;;) {
    char c;
    ssize_t r = sys::Read(0, &c, 1);
    if (r <= 0 || c == '\n') break;
    if (c != '\r') line.Append(c);
  }
  return line;
}

}  // namespace platform::console
