// Everything reaches the modem through RemoteOut, and the door reads what
// the modem answers. Only the carrier tells that the first call ended: a
// caller on a call that did not end can type any modem answer. So a call
// that the escape did not end is hung up, and one that does not end then
// is never dialled over.
//
// The callback is the answer to the door's own dial: a carrier counts only
// together with the CONNECT that answers the attempt's dial command. Every
// other final result ends the attempt at once. RING is someone else
// calling the BBS: the door drops DTR at once, so that a modem set to
// answer does not (or hangs up again), never asks that caller anything,
// and dials again only once the line has stopped ringing, since a dial
// into a ringing line picks that call up. A carrier that comes without a
// CONNECT is such a call too, and so is every call of a modem that gives
// numeric results: the door cannot tell their CONNECT from a caller's
// typing, so it validates nobody there. The modem's stored settings are
// never touched.
#include "door/dialer.h"

#include <string>
#include <vector>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/doorcfg.h"
#include "door/input.h"
#include "door/markup.h"
#include "door/phone.h"
#include "door/run.h"
#include "door/textfiles.h"
#include "host/remoteio.h"
#include "host/tickdelay.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/endsignals.h"
#include "platform/hostservice.h"
#include "util/text.h"

namespace door {
namespace {

constexpr int kAttempts = 4;
// An attempt lasts 801 ticks of real time: reading the modem's answers
// takes time of its own on every line, and no delay method may shorten
// the wait for the callee.
constexpr int64_t kAttemptMs = static_cast<int64_t>(801 * platform::kTickSeconds * 1000);
// How long a hung-up call may take to lose its carrier, in real time: the
// delay method must not shorten it.
constexpr int64_t kHangUpWaitMs = 5000;
// A modem sends CONNECT as its carrier comes up; a carrier that stands
// this long without one is not the dial's.
constexpr int64_t kConnectGraceMs = 1000;
// The rings of one call come a few seconds apart: the line is quiet once
// none has come for this long.
constexpr int64_t kRingQuietMs = 8000;
constexpr size_t kMaxModemLine = 80;

// The host's service serves the caller's line: there is a call to end.
// Whatever the port number: with port 0 the door opens no port, yet the
// service still answers carrier and keys for the caller's line.
bool HasLine() { return host::HostPresent; }

int64_t Now() { return platform::MonotonicMs(); }

// Gives time away until the carrier falls; false when it still stands
// after kHangUpWaitMs.
bool CarrierFalls() {
  const int64_t start = Now();
  while (host::CarrierPresent()) {
    if (Now() - start >= kHangUpWaitMs) return false;
    host::ReleaseTimeSlice();
  }
  return true;
}

void Say(const std::string& text) {
  platform::console::EndLineIfNeeded();
  platform::console::WriteLine(text);
}

// The sysop's view of the dial, on the local console only: one line per
// attempt, which a terminal shows rewritten in place as the seconds pass,
// and each line the modem answers on a line of its own.
class DialProgress {
 public:
  DialProgress() : inPlace_(platform::console::IsTerminal()) { platform::console::EndLineIfNeeded(); }

  void Begin(int attempt) {
    attempt_ = attempt;
    start_ = Now();
    seconds_ = 0;
    open_ = true;
    if (inPlace_) Show();
  }
  void Tick() {
    int64_t seconds = (Now() - start_) / 1000;
    if (seconds == seconds_) return;
    seconds_ = seconds;
    if (!inPlace_) return;
    open_ = true;
    Show();
  }
  // A line of its own below the attempt's.
  void Note(const std::string& text) {
    End();
    Say(text);
  }
  void End() {
    if (!open_) return;
    open_ = false;
    if (!inPlace_) {
      platform::console::WriteLine(Text());
      return;
    }
    platform::console::EndLine();
    width_ = 0;
  }

 private:
  std::string Text() const {
    return "Dialling " + std::string(DialNumber.View()) + ", attempt " + std::to_string(attempt_ + 1) + " of " +
           std::to_string(kAttempts) + ": " + std::to_string(seconds_) + " s";
  }
  void Show() {
    const std::string text = Text();
    std::string out(width_, '\b');
    out += text;
    if (text.size() < width_) {
      out.append(width_ - text.size(), ' ');
      out.append(width_ - text.size(), '\b');
    }
    width_ = text.size();
    platform::console::Write(out);
  }

  bool inPlace_;
  bool open_ = false;
  int attempt_ = 0;
  int64_t start_ = 0;
  int64_t seconds_ = 0;
  size_t width_ = 0;
};

// What the modem says, in lines: CR or LF ends one, blanks around it are
// dropped, and only printable characters are kept.
class ModemWords {
 public:
  std::vector<std::string> Take() {
    std::vector<std::string> lines;
    while (host::KeyReady()) {
      const uint8_t c = host::ReadKey();
      if (c == '\r' || c == '\n') {
        while (!partial_.empty() && partial_.back() == ' ') partial_.pop_back();
        if (!partial_.empty()) lines.push_back(partial_);
        partial_.clear();
      } else if (c >= 0x20 && c < 0x7F && partial_.size() < kMaxModemLine && (c != ' ' || !partial_.empty())) {
        partial_ += static_cast<char>(c);
      }
    }
    return lines;
  }
  void Clear() { partial_.clear(); }

 private:
  std::string partial_;
};

enum class Said : uint8_t { Echo, Connect, Ring, Numeric, Final, Other };

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(util::UpperAscii(static_cast<uint8_t>(c)));
  return out;
}

// Upper-cased, blanks removed: a modem's echo of a command line.
std::string Squeezed(std::string_view text) {
  std::string out = Upper(text);
  std::erase(out, ' ');
  return out;
}

// `line` is `word`, alone or with more after a blank.
bool IsWord(const std::string& line, std::string_view word) {
  return line.size() >= word.size() && line.compare(0, word.size(), word) == 0 &&
         (line.size() == word.size() || line[word.size()] == ' ');
}

// What a line of the modem is, `echo` being the squeezed dial command
// (empty before a dial). The final results other than CONNECT end the
// attempt; informative lines (CARRIER, PROTOCOL, RINGING ...) do not.
Said Classify(const std::string& line, const std::string& echo) {
  static constexpr std::string_view kFinal[] = {"OK",          "ERROR",        "BUSY",    "NO CARRIER",  "NO ANSWER",
                                                "NO DIALTONE", "NO DIAL TONE", "DELAYED", "BLACKLISTED", "VOICE"};
  if (!echo.empty() && Squeezed(line) == echo) return Said::Echo;
  const std::string upper = Upper(line);
  if (IsWord(upper, "CONNECT")) return Said::Connect;
  if (IsWord(upper, "RING")) return Said::Ring;
  if (upper.size() <= 3 && util::AllDigits(upper)) return Said::Numeric;
  for (std::string_view word : kFinal) {
    if (IsWord(upper, word)) return Said::Final;
  }
  return Said::Other;
}

// What one attempt came to.
enum class Outcome : uint8_t { Connected, Ended, Rang, Unproven, NoAnswer, Numeric };

struct Dial {
  DialProgress progress;
  ModemWords words;
  std::string connect;  // the CONNECT line that answered the attempt's dial
  bool rang = false;
  int64_t lastRingMs = 0;
};

// An outside call rings: DTR drops at once, which keeps a modem set to
// answer from answering (or hangs it up again). The sysop is told at the
// first ring of a call.
void Rang(Dial& d, const std::string& line) {
  const bool first = !d.rang || Now() - d.lastRingMs >= kRingQuietMs;
  d.progress.Note("Modem: " + line);
  if (first) d.progress.Note("An outside call rang in: not the callback; the modem is kept from answering it.");
  d.rang = true;
  d.lastRingMs = Now();
  host::HangUp();
}

bool LineRings(const Dial& d) { return d.rang && Now() - d.lastRingMs < kRingQuietMs; }

// Before a dial only RING matters of what the modem said.
void HearRings(Dial& d) {
  for (const std::string& line : d.words.Take()) {
    if (Classify(line, "") == Said::Ring) Rang(d, line);
  }
}

constexpr const char* kNoConnect =
    "A call came up without the modem's CONNECT for the dial: not the callback; hanging up.";

// A call that is not the callback stands: it is hung up before any prompt,
// and one that does not end is never dialled over.
void HangUpOtherCall(Dial& d, const char* why) {
  d.progress.Note(why);
  host::HangUp();
  if (CarrierFalls()) return;
  Say("Hanging up did not end that call: no more dialling.");
  // Whoever is on that call is not the caller: the end tells them nothing.
  TellNobody();
  QuitDoor();
}

// An ending signal ends the dial where it is: whoever is on line now is
// not known to be the caller, so the end says nothing to them.
void EndIfSignalled(Dial& d) {
  if (platform::endsignals::Pending() == 0) return;
  d.progress.End();
  TellNobody();
  QuitDoor();
}

// Before a dial the line must be free and quiet: a call that stands is
// none of the door's, and a dial into a ringing line would pick that call
// up. False when the attempt's time ran out first.
bool LineQuiet(Dial& d, int64_t start) {
  for (;;) {
    EndIfSignalled(d);
    if (host::CarrierPresent()) HangUpOtherCall(d, kNoConnect);
    HearRings(d);
    if (!LineRings(d)) return true;
    if (Now() - start >= kAttemptMs) return false;
    host::TickDelay(1);
  }
}

// The modem's lines since the last look, each shown; true with `outcome`
// when one of them ends the attempt (the first that does decides).
bool Heard(Dial& d, const std::string& echo, Outcome& outcome) {
  bool ended = false;
  for (const std::string& line : d.words.Take()) {
    const Said said = Classify(line, echo);
    if (said == Said::Echo) continue;
    if (said == Said::Ring) {
      Rang(d, line);
    } else {
      d.progress.Note("Modem: " + line);
    }
    if (ended) continue;
    if (said == Said::Connect && d.connect.empty()) d.connect = line;
    ended = said == Said::Ring || said == Said::Numeric || said == Said::Final;
    if (said == Said::Ring) outcome = Outcome::Rang;
    if (said == Said::Numeric) outcome = Outcome::Numeric;
    if (said == Said::Final) outcome = Outcome::Ended;
  }
  return ended;
}

// One attempt: the dial command once the line is quiet, then up to 801
// ticks for the callee, each ending with a look at the carrier and at
// what the modem said.
Outcome Attempt(Dial& d, int attempt) {
  const int64_t start = Now();
  if (!LineQuiet(d, start)) {
    Say("Attempt " + std::to_string(attempt + 1) + " of " + std::to_string(kAttempts) +
        " not dialled: an outside call kept ringing.");
    return Outcome::NoAnswer;
  }
  // What came before the dial was read above; a line cut off there is
  // none of the dial's.
  d.words.Clear();
  d.connect.clear();
  // DialNumber holds digits only, so nothing the caller typed reaches the
  // modem as a command.
  const std::string command = std::string(bbsdata::DoorConfig.dialPrefix.View()) + " " + std::string(DialNumber.View());
  host::RemoteOut::WriteLine(command);
  const std::string echo = Squeezed(command);
  d.progress.Begin(attempt);
  int64_t carrierSince = -1;
  Outcome outcome = Outcome::NoAnswer;
  while (Now() - start < kAttemptMs) {
    host::TickDelay(1);
    EndIfSignalled(d);
    d.progress.Tick();
    const bool carrier = host::CarrierPresent();
    if (Heard(d, echo, outcome)) return outcome;
    if (carrier && !d.connect.empty()) return Outcome::Connected;
    if (!carrier) {
      carrierSince = -1;
    } else if (carrierSince < 0) {
      carrierSince = Now();
    } else if (Now() - carrierSince >= kConnectGraceMs) {
      return Outcome::Unproven;
    }
  }
  d.progress.End();
  return Outcome::NoAnswer;
}

// Up to four attempts; true with `connect` when one reached the callee.
bool DialUntilAnswered(Dial& d, std::string& connect) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    switch (Attempt(d, attempt)) {
      case Outcome::Connected: connect = d.connect; return true;
      case Outcome::Ended: break;
      case Outcome::Rang: break;
      case Outcome::Unproven: HangUpOtherCall(d, kNoConnect); break;
      case Outcome::NoAnswer:
        // A dial that is still going ends before the next.
        host::HangUp();
        break;
      case Outcome::Numeric:
        Say("The modem answers with numeric result codes (V0): no callback can be proven; set V1.");
        return false;
    }
  }
  return false;
}

}  // namespace

// A row applies only when the digits are its rate exactly: "2400" is code
// 5, "02400" and "144001" (a rate and a protocol number) none.
uint8_t ConnectSpeedCode(std::string_view digits) {
  for (const platform::hostservice::SpeedCode& row : platform::hostservice::kSpeedCodes) {
    if (digits == std::to_string(row.bitsPerSecond)) return row.code;
  }
  return 0;
}

void OpenCallerPort() {
  host::OpenPort(bbsdata::CommPort(), static_cast<int8_t>(bbsdata::PortSpeedCode()), bbsdata::PortParameter(),
                 static_cast<int8_t>(bbsdata::SpeedLocked()));
}

void ShowCallNote() {
  ClearScreens();
  ShowTextFile("callnote.txt");
  ContinueOrQuit();
  WriteMarkup("\\cr\\cr\\rd  Remember to type \\lrATA \\rd[\\lrRETURN\\rd] to force your modem to answer the phone!");
  WriteMarkup("\\cr\\lr  NOTE:  Upon connection, you may have to press the return key once or twice to force");
  WriteMarkup("\\cr        the modems to establish to correct connect speed...");
}

void SendHangUpStrings() {
  host::RemoteOut::Write(bbsdata::DoorConfig.escapeString.View());
  host::TickDelay(host::kEscapeGuardTicks);
  host::RemoteOut::WriteLine(bbsdata::DoorConfig.hangupString.View());
}

namespace {

// The modem took the escape as data (a guard time longer than the door's
// wait, or no wait at all): DTR ends the call instead. A call that does not
// end then is never dialled over.
void EndFirstCallByDtr() {
  host::HangUp();
  platform::console::EndLineIfNeeded();
  if (!CarrierFalls()) {
    platform::console::WriteLine("Neither the escape nor hanging up ended the first call: no callback.");
    TellCaller(
        "\\cr\\cr\\lr  The BBS could not hang up this call and so cannot call you back;\\cr  please tell the Sysop.\\cr");
    QuitDoor();
  }
  platform::console::WriteLine("The escape did not end the first call; hanging up ended it.");
}

}  // namespace

void DialCaller() {
  DialStarted = true;
  host::PurgeOutput();
  host::PurgeInput();
  SendHangUpStrings();
  host::TickDelay(100);

  if (!HasLine()) {
    // No modem answers here, so nothing can prove a callback.
    Say("No host service for the caller's line: no callback can be made.");
    QuitDoor();
  }
  // A call that rang in while the first one ended is dropped first: its
  // carrier is not the first call's.
  Dial d;
  HearRings(d);
  if (host::CarrierPresent()) EndFirstCallByDtr();
  std::string connect;
  if (!DialUntilAnswered(d, connect)) {
    // Whoever may be on line now is not the caller: hung up, and told
    // nothing.
    TellNobody();
    if (host::CarrierPresent()) HangUpOtherCall(d, "A call that no attempt proved stands: hanging up.");
    Say("No attempt reached the caller: no callback.");
    QuitDoor();
  }
  // The digits of the connect message; their speed code, when a row names
  // them, replaces the configuration's in memory.
  const util::ShortStr digits = DigitsOnly(util::ShortStr(255, connect));
  if (uint8_t code = ConnectSpeedCode(digits.View()); code != 0) bbsdata::SetSpeedCode(code);

  host::ClosePort();
  OpenCallerPort();
  platform::console::Write("CONNECT: ");
  platform::console::Write(digits.View());
  platform::console::EndLine();
}

}  // namespace door
