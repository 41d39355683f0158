// Hayes behaviour of the simulated line. Result codes go out in the verbose
// form, CR LF before and after the word, as a modem sends them.
#include "hostcomm/modem.h"

#include "util/text.h"

namespace hostcomm {
namespace {

constexpr size_t kMaxCommandLine = 64;

std::string Result(const char* word) { return std::string("\r\n") + word + "\r\n"; }

// Upper-cased, blanks removed: modems ignore both in a command line.
std::string Normalise(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == ' ') continue;
    out += static_cast<char>(util::UpperAscii(static_cast<uint8_t>(c)));
  }
  return out;
}

bool IsHangUp(const std::string& cmd) { return cmd == "ATH" || cmd == "ATH0"; }

}  // namespace

void ModemPair::CallerConnected() {
  onLine_ = true;
  gone_ = false;
  bbs_ = Bbs::Data;
  plusCount_ = 0;
  escapePending_ = false;
}

void ModemPair::CallerGone() {
  if (gone_) return;
  bool hadCall = onLine_;
  gone_ = true;
  onLine_ = false;
  ringing_ = false;
  dialRings_ = false;
  toCaller.clear();
  if (hadCall) {
    // The far end hung up: the BBS's modem reports it and waits for commands.
    bbs_ = Bbs::Command;
    bbsLine_ = {};
    toDoor += Result("NO CARRIER");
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
      toCaller += static_cast<char>(c);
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
        toDoor += Result("ERROR");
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

void ModemPair::BbsCommand(const std::string& line) {
  std::string cmd = Normalise(line);
  if (cmd.empty()) return;
  if (cmd.compare(0, 2, "AT") != 0) {
    toDoor += Result("ERROR");
    return;
  }
  if (IsHangUp(cmd)) {
    HangUpCall();
    toDoor += Result("OK");
    return;
  }
  if (cmd.compare(0, 3, "ATD") == 0) {
    std::string digits;
    for (char c : cmd.substr(3)) {
      if (c >= '0' && c <= '9') digits += c;
    }
    Dial(digits);
    return;
  }
  toDoor += Result("OK");
}

void ModemPair::HangUpCall() {
  if (!onLine_) return;
  onLine_ = false;
  if (!gone_) toCaller += Result("NO CARRIER");
  callerLine_ = {};
}

void ModemPair::Dial(const std::string& digits) {
  const std::string& phone = settings_.phone;
  bool numberMatches = !digits.empty() && (phone.empty() || (digits.size() >= phone.size() &&
                                                             digits.compare(digits.size() - phone.size(),
                                                                            phone.size(), phone) == 0));
  bbs_ = Bbs::Dialling;
  dialMs_ = 0;
  nextRingMs_ = settings_.timing.firstRingMs;
  // The caller's phone rings only when the caller's line is free.
  dialRings_ = numberMatches && !onLine_ && !gone_;
  ringing_ = false;
}

void ModemPair::Elapse(uint32_t ms) {
  if (escapePending_) {
    guardElapsedMs_ = guardElapsedMs_ + ms < guardElapsedMs_ ? UINT32_MAX : guardElapsedMs_ + ms;
    if (guardElapsedMs_ >= settings_.timing.guardMs) {
      escapePending_ = false;
      if (bbs_ == Bbs::Data && Carrier()) {
        bbs_ = Bbs::Command;
        bbsLine_ = {};
      }
    }
  }
  if (bbs_ != Bbs::Dialling) return;
  const ModemTiming& t = settings_.timing;
  uint32_t end = dialMs_ + ms < dialMs_ ? UINT32_MAX : dialMs_ + ms;
  while (bbs_ == Bbs::Dialling) {
    uint32_t next = t.noAnswerMs;
    if (dialRings_ && nextRingMs_ < next) next = nextRingMs_;
    if (next > end) break;
    dialMs_ = next;
    if (dialRings_ && nextRingMs_ == next && next < t.noAnswerMs) {
      ringing_ = true;
      toCaller += Result("RING");
      if (settings_.autoAnswer) {
        Connect();
        return;
      }
      uint32_t every = t.ringEveryMs == 0 ? 1 : t.ringEveryMs;
      nextRingMs_ = next + every < next ? UINT32_MAX : next + every;
      continue;
    }
    bbs_ = Bbs::Command;
    ringing_ = false;
    dialRings_ = false;
    toDoor += Result("NO CARRIER");
  }
  if (bbs_ == Bbs::Dialling) dialMs_ = end;
}

void ModemPair::Connect() {
  onLine_ = true;
  ringing_ = false;
  dialRings_ = false;
  bbs_ = Bbs::Data;
  plusCount_ = 0;
  escapePending_ = false;
  callerLine_ = {};
  std::string text = Result(("CONNECT " + settings_.connectText).c_str());
  toCaller += text;
  toDoor += text;
}

void ModemPair::FromCaller(uint8_t c) {
  if (gone_) return;
  if (onLine_) {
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
      Connect();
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

}  // namespace hostcomm
