// Hayes behaviour of the simulated line. The caller's modem answers in the
// verbose form, CR LF before and after the word; the BBS's modem as its V
// and Q settings say: words, numeric codes ended by CR, or nothing.
#include "hostcomm/modem.h"

#include "util/text.h"

namespace hostcomm {
namespace {

constexpr size_t kMaxCommandLine = 64;

std::string Result(const std::string& word) { return "\r\n" + word + "\r\n"; }

// Upper-cased, blanks removed: modems ignore both in a command line.
std::string Normalise(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == ' ') continue;
    out += static_cast<char>(util::UpperAscii(static_cast<uint8_t>(c)));
  }
  return out;
}

uint32_t Add(uint32_t a, uint32_t b) { return a + b < a ? UINT32_MAX : a + b; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number that follows a command letter at `at`, which moves past it;
// 0 when none does.
uint32_t TakeNumber(const std::string& cmd, size_t& at) {
  uint32_t n = 0;
  for (; at < cmd.size() && IsDigit(cmd[at]); ++at) n = n > 99999 ? n : n * 10 + static_cast<uint32_t>(cmd[at] - '0');
  return n;
}

// The codes of ATV0 for the words the BBS's modem uses.
const char* NumericCode(const std::string& word, const std::string& text) {
  static const struct {
    const char* word;
    const char* code;
  } kCodes[] = {{"OK", "0"},    {"CONNECT", "1"}, {"RING", "2"},        {"NO CARRIER", "3"},
                {"ERROR", "4"}, {"BUSY", "7"},    {"NO DIALTONE", "6"}, {"NO ANSWER", "8"}};
  if (word == "CONNECT") {
    std::string speed = text.substr(0, text.find('/'));
    if (speed == "1200") return "5";
    if (speed == "2400") return "10";
  }
  for (const auto& row : kCodes) {
    if (word == row.word) return row.code;
  }
  return "4";
}

}  // namespace

void ModemPair::Tell(const char* word, const std::string& text) {
  if (settings_.quietResults) return;
  if (settings_.numericResults) {
    toDoor += std::string(NumericCode(word, text)) + "\r";
    return;
  }
  toDoor += Result(text.empty() ? std::string(word) : std::string(word) + " " + text);
}

bool ModemPair::Carrier() const {
  if (!onLine_) return false;
  return party_ == Party::Caller ? !gone_ : outside_ == Outside::OnLine;
}

void ModemPair::CallerConnected() {
  onLine_ = true;
  party_ = Party::Caller;
  gone_ = false;
  bbs_ = Bbs::Data;
  plusCount_ = 0;
  escapePending_ = false;
}

void ModemPair::CallerGone() {
  if (gone_) return;
  bool hadCall = CallerOnLine();
  gone_ = true;
  ringing_ = false;
  dialRings_ = false;
  toCaller.clear();
  if (hadCall) {
    // The far end hung up: the BBS's modem reports it and waits for commands.
    onLine_ = false;
    bbs_ = Bbs::Command;
    bbsLine_ = {};
    Tell("NO CARRIER");
  }
}

bool ModemPair::Collect(LineBuffer& line, uint8_t c, std::string& echo) {
  if (c == 8 || c == 127) {
    // As a Hayes modem does: the erased character goes from the screen too.
    // Telnet clients send DEL for the backspace key.
    if (!line.text.empty()) {
      line.text.pop_back();
      echo += "\b \b";
    }
    return false;
  }
  echo += static_cast<char>(c);
  if (c == '\r') return true;
  if (c == '\n' || c == 0) return false;
  if (line.text.size() >= kMaxCommandLine) {
    line.overflow = true;
    return false;
  }
  line.text += static_cast<char>(c);
  return false;
}

void ModemPair::FromDoor(uint8_t c) {
  switch (bbs_) {
    case Bbs::Data:
      if (!Carrier()) return;
      (party_ == Party::Caller ? toCaller : toOutside) += static_cast<char>(c);
      if (escapePending_) {
        // Data inside the guard time: the "+++" was only data, and a fourth
        // "+" starts no new escape of its own.
        escapePending_ = false;
        plusCount_ = 0;
        return;
      }
      plusCount_ = (c == '+') ? plusCount_ + 1 : 0;
      if (plusCount_ == 3) {
        plusCount_ = 0;
        escapePending_ = true;
        guardElapsedMs_ = 0;
      }
      return;
    case Bbs::Command: {
      if (!Collect(bbsLine_, c, toDoor)) return;
      LineBuffer line = bbsLine_;
      bbsLine_ = {};
      if (line.overflow) {
        Tell("ERROR");
        return;
      }
      BbsCommand(line.text);
      return;
    }
    case Bbs::Dialling:
      // The door waits out the dial; what it sends meanwhile (the LF after
      // the dial command's CR) is not taken as a command.
      return;
  }
}

// The commands of one line in turn, as a Hayes modem takes them: D dials
// with the rest of the line, H0 hangs up, A answers a ringing call, S0=n
// sets the ring to answer at and S0? tells it, V and Q choose the result
// codes; every other command is taken and changes nothing here.
void ModemPair::BbsCommand(const std::string& line) {
  std::string cmd = Normalise(line);
  if (cmd.empty()) return;
  if (cmd.compare(0, 2, "AT") != 0) {
    Tell("ERROR");
    return;
  }
  for (size_t at = 2; at < cmd.size();) {
    if (cmd[at] == 'D') {
      std::string digits;
      for (char c : cmd.substr(at + 1)) {
        if (IsDigit(c)) digits += c;
      }
      Dial(digits);
      return;
    }
    if (cmd[at] == 'A' && outside_ == Outside::Ringing) {
      Connect(Party::Outside);
      return;
    }
    BbsSetting(cmd, at);
  }
  Tell("OK");
}

// One command other than D and A at `at`, which moves past it.
void ModemPair::BbsSetting(const std::string& cmd, size_t& at) {
  const char letter = cmd[at++];
  if (letter == '&' && at < cmd.size()) ++at;
  if (letter == 'S') {
    const uint32_t reg = TakeNumber(cmd, at);
    if (at < cmd.size() && cmd[at] == '?') {
      ++at;
      std::string value = std::to_string(reg == 0 ? settings_.answerRing : 0);
      toDoor += Result(std::string(3 - value.size(), '0') + value);
      return;
    }
    if (at < cmd.size() && cmd[at] == '=') {
      ++at;
      const uint32_t value = TakeNumber(cmd, at);
      if (reg == 0) settings_.answerRing = static_cast<uint8_t>(value > 255 ? 255 : value);
    }
    return;
  }
  const uint32_t n = TakeNumber(cmd, at);
  if (letter == 'H' && n == 0) HangUpCall();
  if (letter == 'V') settings_.numericResults = n == 0;
  if (letter == 'Q') settings_.quietResults = n == 1;
}

void ModemPair::HangUpCall() {
  if (!onLine_) return;
  onLine_ = false;
  if (party_ == Party::Outside) {
    toOutside += Result("NO CARRIER");
    outside_ = Outside::Ended;
  } else {
    if (!gone_) toCaller += Result("NO CARRIER");
    callerLine_ = {};
  }
  party_ = Party::Caller;
}

void ModemPair::Dial(const std::string& digits) {
  if (outside_ == Outside::Ringing) {
    // The line is taken by the call that rings on it.
    Tell("NO DIALTONE");
    return;
  }
  if (outside_ == Outside::Due) outside_ = Outside::Waiting;
  const std::string& phone = settings_.phone;
  bool numberMatches = !digits.empty() &&
                       (phone.empty() || (digits.size() >= phone.size() &&
                                          digits.compare(digits.size() - phone.size(), phone.size(), phone) == 0));
  bbs_ = Bbs::Dialling;
  dialMs_ = 0;
  nextRingMs_ = settings_.timing.firstRingMs;
  // The caller's phone rings only when the caller's line is free.
  dialRings_ = numberMatches && !CallerOnLine() && !gone_;
  ringing_ = false;
}

void ModemPair::Elapse(uint32_t ms) {
  if (escapePending_) {
    guardElapsedMs_ = Add(guardElapsedMs_, ms);
    if (guardElapsedMs_ >= settings_.timing.guardMs) {
      escapePending_ = false;
      if (bbs_ == Bbs::Data && Carrier()) {
        bbs_ = Bbs::Command;
        bbsLine_ = {};
      }
    }
  }
  if (bbs_ == Bbs::Dialling) ElapseDial(ms);
  ElapseOutside(ms);
}

void ModemPair::EndDial(const char* word) {
  bbs_ = Bbs::Command;
  ringing_ = false;
  dialRings_ = false;
  if (word != nullptr) Tell(word);
}

void ModemPair::ElapseDial(uint32_t ms) {
  const ModemTiming& t = settings_.timing;
  uint32_t end = Add(dialMs_, ms);
  if (settings_.dialAnswer != DialAnswer::Rings) {
    if (t.firstRingMs > end) {
      dialMs_ = end;
      return;
    }
    const DialAnswer answer = settings_.dialAnswer;
    EndDial(answer == DialAnswer::Busy ? "BUSY" : answer == DialAnswer::NoCarrier ? "NO CARRIER" : nullptr);
    return;
  }
  while (bbs_ == Bbs::Dialling) {
    uint32_t next = t.noAnswerMs;
    if (dialRings_ && nextRingMs_ < next) next = nextRingMs_;
    if (next > end) break;
    dialMs_ = next;
    if (dialRings_ && nextRingMs_ == next && next < t.noAnswerMs) {
      ringing_ = true;
      toCaller += Result("RING");
      if (settings_.autoAnswer) {
        Connect(Party::Caller);
        return;
      }
      nextRingMs_ = Add(next, t.ringEveryMs == 0 ? 1 : t.ringEveryMs);
      continue;
    }
    EndDial("NO CARRIER");
  }
  if (bbs_ == Bbs::Dialling) dialMs_ = end;
}

// The outside caller tries while the BBS's line is busy; once it is free
// the call rings, every ringEveryMs, until the BBS's modem answers at ring
// S0 or the caller gives up at noAnswerMs.
void ModemPair::ElapseOutside(uint32_t ms) {
  if (outside_ == Outside::Waiting && LineFree()) {
    outside_ = Outside::Due;
    outsideMs_ = 0;
    outsideRings_ = 0;
    nextOutsideRingMs_ = settings_.timing.firstRingMs;
  }
  if (outside_ != Outside::Due && outside_ != Outside::Ringing) return;
  const ModemTiming& t = settings_.timing;
  const uint32_t end = Add(outsideMs_, ms);
  while (nextOutsideRingMs_ <= end) {
    if (nextOutsideRingMs_ >= t.noAnswerMs) {
      toOutside += Result("NO CARRIER");
      outside_ = Outside::Ended;
      return;
    }
    outside_ = Outside::Ringing;
    ++outsideRings_;
    Tell("RING");
    if (settings_.answerRing > 0 && outsideRings_ >= settings_.answerRing) {
      Connect(Party::Outside);
      return;
    }
    nextOutsideRingMs_ = Add(nextOutsideRingMs_, t.ringEveryMs == 0 ? 1 : t.ringEveryMs);
  }
  outsideMs_ = end;
}

void ModemPair::Connect(Party party) {
  onLine_ = true;
  party_ = party;
  ringing_ = false;
  dialRings_ = false;
  bbs_ = Bbs::Data;
  plusCount_ = 0;
  escapePending_ = false;
  const std::string text = Result("CONNECT " + settings_.connectText);
  if (party == Party::Caller) {
    callerLine_ = {};
    toCaller += text;
  } else {
    outside_ = Outside::OnLine;
    toOutside += text;
  }
  Tell("CONNECT", settings_.connectText);
}

void ModemPair::FromCaller(uint8_t c) {
  if (gone_) return;
  if (CallerOnLine()) {
    // While the BBS's modem is in command mode nothing passes to the door.
    if (bbs_ == Bbs::Data) toDoor += static_cast<char>(c);
    return;
  }
  // The caller's line is down: the caller talks to the caller's own modem.
  if (!Collect(callerLine_, c, toCaller)) return;
  LineBuffer line = callerLine_;
  callerLine_ = {};
  if (line.overflow) {
    toCaller += Result("ERROR");
    return;
  }
  CallerCommand(line.text);
}

void ModemPair::CallerCommand(const std::string& line) {
  std::string cmd = Normalise(line);
  if (cmd.empty()) return;
  if (cmd.compare(0, 2, "AT") != 0) {
    toCaller += Result("ERROR");
    return;
  }
  if (cmd == "ATA") {
    if (ringing_) {
      Connect(Party::Caller);
    } else {
      toCaller += Result("NO CARRIER");
    }
    return;
  }
  if (cmd.compare(0, 3, "ATD") == 0) {
    // Nobody answers at the BBS's end: its modem is not set to answer.
    toCaller += Result("NO CARRIER");
    return;
  }
  toCaller += Result("OK");
}

void ModemPair::DropDtr() {
  if (settings_.ignoreDtr) return;
  HangUpCall();
  bbs_ = Bbs::Command;
  bbsLine_ = {};
  plusCount_ = 0;
  escapePending_ = false;
  ringing_ = false;
  dialRings_ = false;
}

void ModemPair::OutsideCalls() {
  if (OutsideCalling()) return;
  outside_ = Outside::Waiting;
  toOutside.clear();
  ElapseOutside(0);
}

void ModemPair::OutsideGone() {
  const bool hadCall = outside_ == Outside::OnLine;
  outside_ = Outside::None;
  toOutside.clear();
  if (hadCall && onLine_ && party_ == Party::Outside) {
    onLine_ = false;
    party_ = Party::Caller;
    bbs_ = Bbs::Command;
    bbsLine_ = {};
    Tell("NO CARRIER");
  }
}

void ModemPair::FromOutside(uint8_t c) {
  if (party_ == Party::Outside && PassingData()) toDoor += static_cast<char>(c);
}

}  // namespace hostcomm
