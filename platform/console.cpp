// The PC screen over standard output: the attribute, the column, the
// glyphs, and the drawing of the door's own escape sequences. What it draws
// goes into the console's output queue (platform/consoleout).
#include "platform/console.h"

#include <signal.h>
#include <termios.h>

#include <string>

#include "platform/consoleout.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/sys.h"

namespace platform::console {
namespace {

// PC colour number to the ANSI colour of the same hue.
constexpr uint8_t kAnsiHue[8] = {0, 4, 2, 6, 1, 5, 3, 7};

Attr attr;
bool terminal = false;
bool started = false;
size_t column = 0;
// The attribute last sent to the terminal; none after a reset.
bool sentValid = false;
Attr sent;

// An escape sequence of the door's own text, collected until its final byte.
constexpr size_t kMaxSequence = 16;
std::string pendingSequence;
size_t savedColumn = 0;

constexpr int kEndWaitMs = 2000;
constexpr std::string_view kSkippedMark = "[... console output skipped ...]";

}  // namespace

// Where output was skipped: the screen's column and colours are unknown.
void AppendGapMark(std::string& out) {
  std::string_view end = terminal ? "\r\n" : "\n";
  if (terminal) out += "\x1b[0m";
  out += end;
  out += kSkippedMark;
  out += end;
  column = 0;
  sentValid = false;
}

namespace {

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
  out.append(cp437::kGlyphs[c], cp437::kGlyphLength[c]);
  ++column;
}

// An unfinished sequence meets other output: it was no sequence after all.
void AppendPendingAsGlyphs(std::string& out) {
  std::string bytes;
  bytes.swap(pendingSequence);
  for (char b : bytes) AppendChar(out, static_cast<uint8_t>(b));
}

void AppendClear(std::string& out) {
  if (terminal) {
    sentValid = false;
    AppendColour(out);
    out += "\x1b[2J\x1b[H";
  } else {
    // A form feed marks where a new screen starts in a captured console.
    out += '\f';
  }
  column = 0;
}

void ApplySgr(std::string_view params) {
  size_t start = 0;
  for (;;) {
    size_t end = params.find(';', start);
    std::string_view p = params.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    int n = 0;
    for (char ch : p) n = n < 1000 ? n * 10 + (ch - '0') : n;
    if (n == 0) {
      attr = Attr{};
    } else if (n == 1) {
      attr.fg = static_cast<uint8_t>(attr.fg | 8);
    } else if (n == 22) {
      attr.fg = static_cast<uint8_t>(attr.fg & 7);
    } else if (n == 5 || n == 6) {
      attr.blink = true;
    } else if (n == 25) {
      attr.blink = false;
    } else if (n == 7) {
      uint8_t fg = attr.fg;
      attr.fg = static_cast<uint8_t>((fg & 8) | attr.bg);
      attr.bg = static_cast<uint8_t>(fg & 7);
    } else if (n >= 30 && n <= 37) {
      attr.fg = static_cast<uint8_t>((attr.fg & 8) | kAnsiHue[n - 30]);
    } else if (n == 39) {
      attr.fg = static_cast<uint8_t>((attr.fg & 8) | 7);
    } else if (n >= 40 && n <= 47) {
      attr.bg = kAnsiHue[n - 40];
    } else if (n == 49) {
      attr.bg = 0;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// A whole ESC [ ... final sequence. Nothing of it is passed on as it came:
// what the terminal gets is the console's own rendering.
void PerformSequence(std::string& out, std::string_view seq) {
  std::string_view params = seq.substr(2, seq.size() - 3);
  for (char ch : params) {
    if ((ch < '0' || ch > '9') && ch != ';') return;  // private or odd forms: left out
  }
  switch (seq.back()) {
    case 'm': ApplySgr(params); break;
    case 's':
      if (!terminal) break;
      savedColumn = column;
      out +=
          "\x1b"
          "7";
      break;
    case 'u':
      if (!terminal) break;
      out +=
          "\x1b"
          "8";
      column = savedColumn;
      // The terminal's restore also brings back the colours of the save.
      sentValid = false;
      break;
    case 'J':
      if (params == "2") AppendClear(out);
      break;
    default: break;
  }
}

void AppendOwnChar(std::string& out, uint8_t c) {
  if (pendingSequence.empty()) {
    if (c == 27) {
      pendingSequence.push_back(static_cast<char>(c));
    } else {
      AppendChar(out, c);
    }
    return;
  }
  bool second = pendingSequence.size() == 1;
  bool goesOn = second ? c == '[' : (c >= 0x20 && c <= 0x3F && pendingSequence.size() < kMaxSequence);
  if (goesOn) {
    pendingSequence.push_back(static_cast<char>(c));
    return;
  }
  if (!second && c >= 0x40 && c <= 0x7E) {
    pendingSequence.push_back(static_cast<char>(c));
    std::string seq;
    seq.swap(pendingSequence);
    PerformSequence(out, seq);
    return;
  }
  // Not a sequence: its bytes show as glyphs, and this byte starts afresh.
  AppendPendingAsGlyphs(out);
  AppendOwnChar(out, c);
}

}  // namespace

void Startup() {
  if (started) return;
  started = true;
  struct termios modes {};
  terminal = sys::TcGetAttr(1, &modes) == 0;
  // A sysop closing the console's pipe must end the program through its exit
  // path, not kill it before the hooks release the user file's lock.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)sys::Sigaction(SIGPIPE, &ignore, nullptr);
}

bool IsTerminal() { return terminal; }

Attr GetAttr() { return attr; }
void SetAttr(Attr a) { attr = {static_cast<uint8_t>(a.fg & 15), static_cast<uint8_t>(a.bg & 7), a.blink}; }
void SetForeground(uint8_t fg) {
  attr.fg = static_cast<uint8_t>(fg & 15);
  attr.blink = false;
}
void SetBackground(uint8_t bg) { attr.bg = static_cast<uint8_t>(bg & 7); }

void WriteChar(uint8_t c) {
  // The common case of a display file goes straight into the queue.
  if (pendingSequence.empty()) {
    if (std::string* queue = consoleout::Room(64)) {
      AppendChar(*queue, c);
      consoleout::Appended();
      return;
    }
  }
  std::string out;
  AppendPendingAsGlyphs(out);
  AppendChar(out, c);
  consoleout::Emit(out);
}

void Write(std::string_view bytes) {
  std::string out;
  AppendPendingAsGlyphs(out);
  for (char c : bytes) AppendChar(out, static_cast<uint8_t>(c));
  consoleout::Emit(out);
}

void WriteOwnChar(uint8_t c) {
  std::string out;
  AppendOwnChar(out, c);
  if (!out.empty()) consoleout::Emit(out);
}

void EndLine() {
  std::string out;
  AppendPendingAsGlyphs(out);
  out += terminal ? "\r\n" : "\n";
  consoleout::Emit(out);
  column = 0;
}

void WriteLine(std::string_view bytes) {
  Write(bytes);
  EndLine();
  // A whole line is a report (an error, a wait for a caller), not a screen
  // being drawn: the sysop sees it at once.
  consoleout::TryWrite();
}

void EndLineIfNeeded() {
  if (column != 0) EndLine();
}

void ClearScreen() {
  std::string out;
  AppendPendingAsGlyphs(out);
  AppendClear(out);
  consoleout::Emit(out);
}

void WriteOut() { consoleout::TryWrite(); }

void Flush() {
  consoleout::WriteOutWaiting(kEndWaitMs);
  keyboard::Restore();
}

util::ShortStr ReadLine() {
  // The question must be on the screen before the wait for its answer.
  consoleout::WriteOutWaiting(kEndWaitMs);
  return keyboard::ReadLine();
}

}  // namespace platform::console
