// telver-check's talk with the node's modem: whether it can prove a
// callback before a caller finds out that it cannot. The port is opened as
// the door opens it (the same lock) at the speed CONFIG.SL2 gives, and each
// step waits a bounded time for a plain answer: "AT", the escape guard time
// (S12), DCD with no call, and "AT" again after DTR was dropped for half a
// second. The modem is left as it was found: nothing is dialled, nothing
// stored (never AT&W, never ATZ), and the port gets its own modes back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostcomm/config.h"
#include "hostcomm/line.h"
#include "hostcomm/serialline.h"
#include "platform/clock.h"
#include "util/text.h"

namespace tools {

struct ModemFinding {
  enum class Kind : uint8_t { Say, Warning, Problem };
  Kind kind;
  std::string text;
};

namespace modemcheck {

// Longest waits for an answer: an idle modem answers within a few
// milliseconds; one that resets when DTR drops needs a moment more.
constexpr int64_t kAnswerMs = 2000;
constexpr int kTriesAfterDtr = 3;
constexpr int64_t kTryAfterDtrMs = 1000;
// The door's wait after its escape: ten ticks. S12 counts fiftieths of a
// second, and 25 (half a second) leaves the guard a margin within it.
constexpr int kLongestGuard = 25;
constexpr const char* kDoorsWait = "about 0.55 s";

// What came back for one command line: its lines without the echo of the
// command, and the result code that ended it, if any.
struct Reply {
  std::string raw;
  bool echoed = false;
  std::vector<std::string> lines;
  std::string result;  // "OK", "ERROR", or a numeric code; empty: none came
  bool numeric = false;
};

inline bool AllDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// A modem that sends numeric results (ATV0) ends with a code of one or two
// digits; S-register values are three. `numeric`: such a code may come
// (AT has no other answer, so a line of digits after it is a code).
inline bool IsResult(const std::string& line, bool numeric) {
  if (line == "OK" || line == "ERROR") return true;
  return numeric && AllDigits(line) && line.size() <= 2;
}

// Sends `command` and CR, and reads until a result code or the wait's end.
inline Reply Ask(const std::string& command, bool numeric, int64_t waitMs) {
  const hostcomm::LineOps& line = hostcomm::serialline::Ops();
  line.purgeInput();
  const std::string sent = command + "\r";
  line.send(reinterpret_cast<const uint8_t*>(sent.data()), sent.size());
  line.flush();
  Reply r;
  std::string current;
  const int64_t end = platform::MonotonicMs() + waitMs;
  for (int64_t left = waitMs; left > 0 && r.result.empty(); left = end - platform::MonotonicMs()) {
    if (!line.keyReady(static_cast<int>(left < 50 ? left : 50))) continue;
    while (line.keyReady(0) && r.result.empty()) {
      const char c = static_cast<char>(line.readKey());
      r.raw += c;
      if (c != '\r' && c != '\n') {
        current += c;
        continue;
      }
      if (current.empty()) continue;
      if (!r.echoed && r.lines.empty() && current == command) {
        r.echoed = true;
      } else if (IsResult(current, numeric)) {
        r.result = current;
        r.numeric = current != "OK" && current != "ERROR";
      } else {
        r.lines.push_back(current);
      }
      current.clear();
    }
  }
  return r;
}

// What the modem sent, as much as a line of the report holds.
inline std::string Shown(const Reply& r) {
  constexpr size_t kShown = 40;
  return "\"" + util::Printable(r.raw.substr(0, kShown)) + (r.raw.size() > kShown ? "...\"" : "\"");
}

inline std::string Seconds(int fiftieths) {
  const int hundredths = fiftieths * 2;
  std::string frac = std::to_string(hundredths % 100);
  return std::to_string(hundredths / 100) + "." + (frac.size() == 1 ? "0" : "") + frac + " s";
}

// What went wrong with an answer to AT, or empty when it was OK in words.
inline std::string AtFault(const Reply& r, const std::string& where) {
  if (r.result == "OK") return "";
  if (r.numeric)
    return "the modem answers AT" + where + " with the numeric result " + r.result +
           " (ATV0): the door reads the modem's word results, the speed in CONNECT 14400 above all; set ATV1";
  if (r.result == "ERROR") return "the modem answers AT" + where + " with ERROR";
  if (r.raw.empty())
    return "no answer to AT" + where + " within " + std::to_string(kAnswerMs / 1000) +
           " s: a wrong port or speed, the modem switched off, or a cable that does not reach it";
  if (r.echoed && r.lines.empty())
    return "the modem echoes AT" + where + " but sends no result (quiet, ATQ1): the door reads its CONNECT "
           "message for the speed; set ATQ0 and ATV1";
  return "the answer to AT" + where + ", " + Shown(r) + ", holds no result code: the port's speed may not be the "
         "modem's";
}

}  // namespace modemcheck

// Asks the modem on `device`, which `named` ("--modem", "HOSTCOMM") gave,
// at the port settings of `speedCode` and `fixedSpeed`.
inline std::vector<ModemFinding> AskModem(const std::string& device, const std::string& named, int16_t speedCode,
                                          int16_t fixedSpeed) {
  namespace mc = modemcheck;
  namespace sl = hostcomm::serialline;
  using Kind = ModemFinding::Kind;
  std::vector<ModemFinding> out;
  auto say = [&](Kind kind, const std::string& text) { out.push_back({kind, text}); };

  const std::string shown = util::Printable(device);
  uint32_t speed = 0;
  std::string reason;
  if (!sl::BeginModemCheck(device, speedCode, fixedSpeed, speed, reason)) {
    say(Kind::Problem, named + " names \"" + shown + "\": " + reason + "; the modem is not asked");
    return out;
  }
  // The port gets its own modes back on every way out.
  struct Ended {
    ~Ended() { sl::EndModemCheck(); }
  } ended;
  const std::string code = "speed code " + std::to_string(speedCode) + " in CONFIG.SL2";
  say(Kind::Say, "the modem's port: " + shown + " at " + std::to_string(speed) + " bit/s, " +
                     (sl::SpeedOfCode(speedCode) != 0 ? "the speed of " + code : "its own speed (" + code + " names none)") +
                     (fixedSpeed != 0 ? ", locked, with RTS/CTS" : ""));
  const bool lines = sl::HasModemLines();
  if (!lines)
    say(Kind::Problem, shown + " has no modem lines: callbacks cannot be verified on it; the door never dials "
                                "there. Use a port and cable that carry DCD and DTR");

  const mc::Reply at = mc::Ask("AT", true, mc::kAnswerMs);
  if (at.result == "OK") {
    say(Kind::Say, "AT: OK");
  } else {
    say(Kind::Problem, mc::AtFault(at, ""));
  }
  // Nothing more can be learnt from a modem that gives no result.
  if (at.result != "OK" && !(at.numeric && at.result == "0")) return out;

  const mc::Reply s12 = mc::Ask("ATS12?", at.numeric, mc::kAnswerMs);
  int guard = -1;
  for (const std::string& l : s12.lines)
    if (mc::AllDigits(l) && l.size() <= 3) guard = std::stoi(l);
  if (guard < 0) {
    say(Kind::Warning, "the modem does not tell its escape guard time (its answer to ATS12? is " + mc::Shown(s12) +
                           "): it must be at most S12=25, half a second, or the modem must hang up when DTR "
                           "drops (&D2)");
  } else if (guard > mc::kLongestGuard) {
    say(Kind::Problem, "the modem's escape guard time is S12=" + std::to_string(guard) + ", " + mc::Seconds(guard) +
                           ": longer than the door's wait after its escape (" + mc::kDoorsWait +
                           "), so the modem takes \"+++\" as data; set ATS12=25, or rely on &D2: the door will "
                           "then hang up each first call by dropping DTR");
  } else {
    say(Kind::Say, "escape guard time: S12=" + std::to_string(guard) + ", " + mc::Seconds(guard) +
                       ", within the door's wait after its escape (" + mc::kDoorsWait + ")");
  }
  if (!lines) return out;

  const hostcomm::LineOps& line = sl::Ops();
  if (line.carrier()) {
    say(Kind::Problem, "DCD is up with no call: the modem does not show the carrier on DCD (set AT&C1), or the "
                       "cable holds DCD up; the door can never see a first call end, so no callback can be "
                       "proven");
  } else {
    say(Kind::Say, "DCD is down with no call: it follows the carrier");
  }

  // The door hangs up by dropping DTR: the modem must still answer after it.
  line.hangUp();
  mc::Reply again;
  for (int i = 0; i < mc::kTriesAfterDtr && again.result.empty(); ++i) again = mc::Ask("AT", true, mc::kTryAfterDtrMs);
  if (again.result.empty()) {
    say(Kind::Problem, "after DTR was dropped for half a second the modem no longer answers AT within " +
                           std::to_string(mc::kTriesAfterDtr * mc::kTryAfterDtrMs / 1000) +
                           " s: the door hangs up by DTR, so the next caller would meet a modem that does not "
                           "answer; set &D2 (hang up when DTR drops)");
  } else if (again.result == "OK" || at.numeric) {
    say(Kind::Say, "after DTR was dropped for half a second the modem still answers AT: " + again.result);
  } else {
    say(Kind::Problem, mc::AtFault(again, " after DTR was dropped for half a second") +
                           " in the settings it takes up then (&D3 loads the stored ones)");
  }
  return out;
}

}  // namespace tools
