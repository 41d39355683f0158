// The local console over standard output and input. Output is collected
// and written when a few kilobytes are queued, when the program waits, and
// at the end; it is written only as far as standard output takes it without
// blocking, so a console that takes nothing (Ctrl-S, a pipe nobody reads)
// never holds up the caller's side. A write that fails ends the program
// through the fatal I/O exit, like a console failure on the PC.
#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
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

// Each glyph's length, so that drawing a character needs no strlen.
constexpr std::array<uint8_t, 256> kGlyphLength = [] {
  std::array<uint8_t, 256> lengths{};
  for (size_t i = 0; i < 256; ++i) lengths[i] = static_cast<uint8_t>(std::char_traits<char>::length(kGlyphs[i]));
  return lengths;
}();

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

// An escape sequence of the door's own text, collected until its final byte.
constexpr size_t kMaxSequence = 16;
std::string pendingSequence;
size_t savedColumn = 0;

// The keyboard's mode before OpenKeyboard made it raw.
bool keyboardRaw = false;
struct termios keyboardModes {};

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void RestoreKeyboardNow() {
  if (!keyboardRaw) return;
  ::tcsetattr(0, TCSANOW, &keyboardModes);
  keyboardRaw = false;
}

// Async-signal-safe: the terminal goes back, then the signal ends the
// program as it would have without the handler (SA_RESETHAND).
void OnEndingSignal(int sig) {
  if (keyboardRaw) ::tcsetattr(0, TCSANOW, &keyboardModes);
  ::raise(sig);
}

// Output not yet taken by standard output. Past kMaxPending what follows is
// dropped until the console takes output again, where a mark shows the gap.
constexpr size_t kCollect = 4096;
constexpr size_t kMaxPending = 64 * 1024;
// At most PIPE_BUF: a pipe that polls writable takes that much without
// blocking, and a terminal with room takes it as fast as it shows it.
constexpr size_t kWriteChunk = 4096;
constexpr int kEndWaitMs = 2000;
constexpr std::string_view kSkippedMark = "[... console output skipped ...]";

std::string pending;
size_t tryAt = kCollect;
bool skipping = false;
size_t droppedSinceTry = 0;
// Standard output is a regular file (or /dev/null): writes there never
// wait, so no poll is needed before them. Looked at on the first write.
int outKind = -1;

void AppendMark(std::string& out) {
  std::string_view end = terminal ? "\r\n" : "\n";
  // The screen's column and colours are unknown after a gap.
  if (terminal) out += "\x1b[0m";
  out += end;
  out += kSkippedMark;
  out += end;
  column = 0;
  sentValid = false;
}

bool OutputNeverWaits() {
  if (outKind < 0) {
    struct stat st {};
    outKind = ::fstat(1, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
  }
  return outKind == 1;
}

// Writes what standard output takes now; true when nothing is left.
bool TryWrite() {
  while (!pending.empty() || skipping) {
    if (pending.empty()) {
      AppendMark(pending);
      skipping = false;
    }
    if (!OutputNeverWaits()) {
      pollfd p{1, POLLOUT, 0};
      int r = sys::Poll(&p, 1, 0);
      // An error or hang-up is left for the write to report.
      if (r <= 0 || (p.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) == 0) break;
    }
    size_t n = pending.size() < kWriteChunk ? pending.size() : kWriteChunk;
    ssize_t r = sys::Write(1, pending.data(), n);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (r <= 0) {
      int16_t error = r < 0 ? ErrnoToDos(errno, IoCall::Write) : dos::kShortWrite;
      pending.clear();
      skipping = false;
      // The fatal exit reports on this console, and a second failure there
      // ends the program without its exit path: the keyboard goes back now.
      RestoreKeyboardNow();
      FatalIoExit(error);
    }
    pending.erase(0, static_cast<size_t>(r));
  }
  tryAt = pending.size() + kCollect;
  return pending.empty() && !skipping;
}

void Emit(const std::string& bytes) {
  if (skipping) {
    // Only now and then: a console that takes nothing must not cost a look
    // at every character.
    droppedSinceTry += bytes.size();
    if (droppedSinceTry < kCollect) return;
    droppedSinceTry = 0;
    if (!TryWrite()) return;
  }
  if (pending.size() + bytes.size() > kMaxPending) {
    TryWrite();
    if (pending.size() + bytes.size() > kMaxPending) {
      skipping = true;
      droppedSinceTry = 0;
      return;
    }
  }
  pending += bytes;
  if (pending.size() >= tryAt) TryWrite();
}

// Waits up to waitMs for standard output to take what is queued.
void WriteOutWaiting(int waitMs) {
  int64_t deadline = NowMs() + waitMs;
  while (!TryWrite()) {
    int64_t left = deadline - NowMs();
    if (left <= 0) return;
    pollfd p{1, POLLOUT, 0};
    sys::Poll(&p, 1, static_cast<int>(left < 50 ? left : 50));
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
  out.append(kGlyphs[c], kGlyphLength[c]);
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
      out += "\x1b" "7";
      break;
    case 'u':
      if (!terminal) break;
      out += "\x1b" "8";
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
  // The common case of a display file goes straight into the queue.
  if (pendingSequence.empty() && !skipping && pending.size() + 64 < kMaxPending) {
    AppendChar(pending, c);
    if (pending.size() >= tryAt) TryWrite();
    return;
  }
  std::string out;
  AppendPendingAsGlyphs(out);
  AppendChar(out, c);
  Emit(out);
}

void Write(std::string_view bytes) {
  std::string out;
  AppendPendingAsGlyphs(out);
  for (char c : bytes) AppendChar(out, static_cast<uint8_t>(c));
  Emit(out);
}

void WriteOwnChar(uint8_t c) {
  std::string out;
  AppendOwnChar(out, c);
  if (!out.empty()) Emit(out);
}

void EndLine() {
  std::string out;
  AppendPendingAsGlyphs(out);
  out += terminal ? "\r\n" : "\n";
  Emit(out);
  column = 0;
}

void WriteLine(std::string_view bytes) {
  Write(bytes);
  EndLine();
  // A whole line is a report (an error, a wait for a caller), not a screen
  // being drawn: the sysop sees it at once.
  TryWrite();
}

void EndLineIfNeeded() {
  if (column != 0) EndLine();
}

void ClearScreen() {
  std::string out;
  AppendPendingAsGlyphs(out);
  AppendClear(out);
  Emit(out);
}

void WriteOut() { TryWrite(); }

void Flush() {
  WriteOutWaiting(kEndWaitMs);
  RestoreKeyboardNow();
}

util::ShortStr ReadLine() {
  // The question must be on the screen before the wait for its answer.
  WriteOutWaiting(kEndWaitMs);
  util::ShortStr line(255);
  for (;;) {
    char c;
    ssize_t r = sys::Read(0, &c, 1);
    // A raw keyboard sends CR for the RETURN key.
    if (r <= 0 || c == '\n' || (c == '\r' && keyboardRaw)) break;
    if (c != '\r') line.Append(c);
  }
  return line;
}

bool OpenKeyboard(std::string& reason) {
  struct stat st {};
  if (::fstat(0, &st) != 0) {
    reason = "standard input is not open";
    return false;
  }
  if (keyboardRaw || ::isatty(0) != 1) return true;
  if (::tcgetattr(0, &keyboardModes) != 0) return true;
  struct termios raw = keyboardModes;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  // Ctrl-Z would stop the program with the terminal still raw: it is a key.
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  struct sigaction sa {};
  sa.sa_handler = &OnEndingSignal;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &sa, nullptr);
  keyboardRaw = true;
  ::tcsetattr(0, TCSANOW, &raw);
  return true;
}

void RestoreKeyboard() { RestoreKeyboardNow(); }

int ReadKeys(uint8_t* buf, size_t n, int waitMs) {
  TryWrite();
  pollfd p{0, POLLIN, 0};
  int r = ::poll(&p, 1, waitMs < 0 ? 0 : waitMs);
  if (r <= 0) return 0;  // nothing yet, or a signal cut the wait short
  if ((p.revents & POLLNVAL) != 0) return -1;
  ssize_t got = sys::Read(0, buf, n);
  if (got > 0) return static_cast<int>(got);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return -1;  // the end of input, or a terminal that hung up (EIO)
}

}  // namespace platform::console
