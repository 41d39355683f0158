#include "tools/modemcheck.h"

#include <string_view>

#include "host/tickdelay.h"
#include "hostcomm/config.h"
#include "hostcomm/line.h"
#include "hostcomm/rfc2217line.h"
#include "hostcomm/serialline.h"
#include "platform/clock.h"
#include "util/text.h"

namespace tools {
namespace {

namespace rl = hostcomm::rfc2217line;
namespace sl = hostcomm::serialline;
using Kind = ModemFinding::Kind;

// The line the check talks through, chosen by the form of what was named.
struct Port {
  const hostcomm::LineOps* ops = nullptr;
  bool modemLines = false;
  void (*end)() = nullptr;
};

Port port;
// What the line said since the last finding.
std::vector<std::string> notes;

void Noted(const std::string& note) { notes.push_back(note); }

// Longest waits for an answer: an idle modem answers within a few
// milliseconds; one that resets when DTR drops needs a moment more.
constexpr int64_t kAnswerMs = 2000;
constexpr int kTriesAfterDtr = 3;
constexpr int64_t kTryAfterDtrMs = 1000;
// The door's wait after its escape. S12 counts fiftieths of a second; the
// wait cut down to whole tenths (ten ticks: 0.5 s, S12=25) leaves the guard
// a margin within it.
constexpr double kDoorsWaitSeconds = host::kEscapeGuardTicks * platform::kTickSeconds;
constexpr int kLongestGuard = static_cast<int>(kDoorsWaitSeconds * 10) * 5;

// What came back for one command line: its lines without the echo of the
// command, and the result code that ended it, if any.
struct Reply {
  std::string raw;
  bool echoed = false;
  std::vector<std::string> lines;
  std::string result;  // "OK", "ERROR", or a numeric code; empty: none came
  bool numeric = false;
};

// A modem that sends numeric results (ATV0) ends with a code of one or two
// digits; S-register values are three. `numeric`: such a code may come
// (AT has no other answer, so a line of digits after it is a code).
bool IsResult(const std::string& line, bool numeric) {
  if (line == "OK" || line == "ERROR") return true;
  return numeric && util::AllDigits(line) && line.size() <= 2;
}

// One line of the reply, its echo or its result code.
void TakeLine(Reply& r, const std::string& command, const std::string& current, bool numeric) {
  if (!r.echoed && r.lines.empty() && current == command) {
    r.echoed = true;
  } else if (IsResult(current, numeric)) {
    r.result = current;
    r.numeric = current != "OK" && current != "ERROR";
  } else {
    r.lines.push_back(current);
  }
}

// Sends `command` and CR, and reads until a result code or the wait's end.
Reply Ask(const std::string& command, bool numeric, int64_t waitMs) {
  const hostcomm::LineOps& line = *port.ops;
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
      if (!current.empty()) TakeLine(r, command, current, numeric);
      current.clear();
    }
  }
  return r;
}

// What the modem sent, as much as a line of the report holds.
std::string Shown(const Reply& r) {
  constexpr size_t kShown = 40;
  return "\"" + util::Printable(r.raw.substr(0, kShown)) + (r.raw.size() > kShown ? "...\"" : "\"");
}

std::string Hundredths(int hundredths) {
  std::string frac = std::to_string(hundredths % 100);
  return std::to_string(hundredths / 100) + "." + (frac.size() == 1 ? "0" : "") + frac + " s";
}

std::string Seconds(int fiftieths) { return Hundredths(fiftieths * 2); }

std::string DoorsWait() { return "about " + Hundredths(static_cast<int>(kDoorsWaitSeconds * 100 + 0.5)); }

std::string LongestGuard() { return "S12=" + std::to_string(kLongestGuard); }

// What went wrong with an answer to AT, or empty when it was OK in words.
std::string AtFault(const Reply& r, const std::string& where) {
  if (r.result == "OK") return "";
  if (r.numeric)
    return "the modem answers AT" + where + " with the numeric result " + r.result +
           " (ATV0): the door reads the modem's word results, the speed in CONNECT 14400 above all; set ATV1";
  if (r.result == "ERROR") return "the modem answers AT" + where + " with ERROR";
  if (r.raw.empty())
    return "no answer to AT" + where + " within " + std::to_string(kAnswerMs / 1000) +
           " s: a wrong port or speed, the modem switched off, or a cable that does not reach it";
  if (r.echoed && r.lines.empty())
    return "the modem echoes AT" + where +
           " but sends no result (quiet, ATQ1): the door reads its CONNECT "
           "message for the speed; set ATQ0 and ATV1";
  return "the answer to AT" + where + ", " + Shown(r) +
         ", holds no result code: the port's speed may not be the "
         "modem's";
}

ModemFinding PortFinding(const std::string& shown, uint32_t speed, int16_t speedCode, int16_t fixedSpeed) {
  const std::string code = "speed code " + std::to_string(speedCode) + " in CONFIG.SL2";
  const uint32_t wanted = sl::SpeedOfCode(speedCode);
  const std::string whose = wanted == 0       ? "its own speed (" + code + " names none)"
                            : speed == wanted ? "the speed of " + code
                                              : "not the " + std::to_string(wanted) + " bit/s of " + code;
  return {Kind::Say, "the modem's port: " + shown +
                         (speed != 0 ? " at " + std::to_string(speed) + " bit/s, " : ", its speed not told, ") + whose +
                         (fixedSpeed != 0 ? ", locked, with RTS/CTS" : "")};
}

// What the line said, each a problem: the door meets the same.
void TakeNotes(std::vector<ModemFinding>& out) {
  for (const std::string& note : notes) out.push_back({Kind::Problem, note});
  notes.clear();
}

void Add(std::vector<ModemFinding>& out, ModemFinding finding) {
  TakeNotes(out);
  out.push_back(std::move(finding));
}

ModemFinding AtFinding(const Reply& at) {
  if (at.result == "OK") return {Kind::Say, "AT: OK"};
  return {Kind::Problem, AtFault(at, "")};
}

// Nothing more can be learnt from a modem that gives no result.
bool Answers(const Reply& at) { return at.result == "OK" || (at.numeric && at.result == "0"); }

ModemFinding GuardFinding(const Reply& s12) {
  int guard = -1;
  for (const std::string& l : s12.lines)
    if (util::AllDigits(l) && l.size() <= 3) guard = std::stoi(l);
  if (guard < 0)
    return {Kind::Warning, "the modem does not tell its escape guard time (its answer to ATS12? is " + Shown(s12) +
                               "): it must be at most " + LongestGuard() + ", " + Seconds(kLongestGuard) +
                               ", or the modem must hang up when DTR drops (&D2)"};
  if (guard > kLongestGuard)
    return {Kind::Problem, "the modem's escape guard time is S12=" + std::to_string(guard) + ", " + Seconds(guard) +
                               ": longer than the door's wait after its escape (" + DoorsWait() +
                               "), so the modem takes \"+++\" as data; set AT" + LongestGuard() +
                               ", or rely on &D2: the door "
                               "will then hang up each first call by dropping DTR"};
  return {Kind::Say, "escape guard time: S12=" + std::to_string(guard) + ", " + Seconds(guard) +
                         ", within the door's wait after its escape (" + DoorsWait() + ")"};
}

ModemFinding DcdFinding(bool carrier) {
  if (carrier)
    return {Kind::Problem,
            "DCD is up with no call: the modem does not show the carrier on DCD (set AT&C1), or the "
            "cable holds DCD up; the door can never see a first call end, so no callback can be "
            "proven"};
  return {Kind::Say, "DCD is down with no call: it follows the carrier"};
}

// The door hangs up by dropping DTR: the modem must still answer after it.
Reply AskAfterDtr() {
  port.ops->hangUp();
  Reply again;
  for (int i = 0; i < kTriesAfterDtr && again.result.empty(); ++i) again = Ask("AT", true, kTryAfterDtrMs);
  return again;
}

ModemFinding AfterDtrFinding(const Reply& again, bool numeric) {
  const std::string after = " after DTR was dropped for half a second";
  const std::string settings = " in the settings it takes up then (&D3 loads the stored ones)";
  if (again.result.empty())
    return {Kind::Problem, "after DTR was dropped for half a second the modem no longer answers AT within " +
                               std::to_string(kTriesAfterDtr * kTryAfterDtrMs / 1000) +
                               " s: the door hangs up by DTR, so the next caller would meet a modem that does not "
                               "answer; set &D2 (hang up when DTR drops)"};
  if (again.result == "OK" || (numeric && again.result == "0"))
    return {Kind::Say, "after DTR was dropped for half a second the modem still answers AT: " + again.result};
  // Result code 4 is ERROR in numbers.
  if (again.result == "4")
    return {Kind::Problem,
            "the modem answers AT" + after + " with ERROR, and in numbers (result code 4, ATV0)" + settings};
  return {Kind::Problem, AtFault(again, after) + settings};
}

// The port opened and set as the door's line would have it; false with
// `reason` when the door could not have it either.
bool OpenPort(const std::string& where, int16_t speedCode, int16_t fixedSpeed, uint32_t& speed, std::string& reason) {
  if (!NamesServer(where)) {
    if (!sl::BeginModemCheck(where, speedCode, fixedSpeed, speed, reason)) return false;
    port = {&sl::Ops(), sl::HasModemLines(), &sl::EndModemCheck};
    return true;
  }
  hostcomm::LineConfig config;
  if (!hostcomm::ParseLineConfig(where, config, reason) ||
      !rl::BeginModemCheck(config.address, config.port, speedCode, fixedSpeed, speed, reason))
    return false;
  // A server that does not report DCD was refused as the door refuses it.
  port = {&rl::Ops(), true, &rl::EndModemCheck};
  return true;
}

}  // namespace

bool NamesServer(std::string_view where) { return where.starts_with("rfc2217:"); }

std::vector<ModemFinding> AskModem(const std::string& where, const std::string& named, int16_t speedCode,
                                   int16_t fixedSpeed) {
  const std::string shown = util::Printable(where);
  uint32_t speed = 0;
  std::string reason;
  notes.clear();
  hostcomm::SetNoteSink(&Noted);
  // The port gets its own settings back on every way out.
  struct Ended {
    ~Ended() {
      if (port.end != nullptr) port.end();
      port = Port{};
      hostcomm::SetNoteSink(nullptr);
    }
  } ended;
  if (!OpenPort(where, speedCode, fixedSpeed, speed, reason))
    return {{Kind::Problem, named + " names \"" + shown + "\": " + reason + "; the modem is not asked"}};
  std::vector<ModemFinding> out = {PortFinding(shown, speed, speedCode, fixedSpeed)};
  TakeNotes(out);
  if (!port.modemLines)
    out.push_back({Kind::Problem, shown + " has no modem lines: callbacks cannot be verified on it; the door never "
                                          "dials there. Use a port and cable that carry DCD and DTR"});
  const Reply at = Ask("AT", true, kAnswerMs);
  Add(out, AtFinding(at));
  if (!Answers(at)) return out;
  Add(out, GuardFinding(Ask("ATS12?", at.numeric, kAnswerMs)));
  if (!port.modemLines) return out;
  Add(out, DcdFinding(port.ops->carrier()));
  Add(out, AfterDtrFinding(AskAfterDtr(), at.numeric));
  return out;
}

}  // namespace tools
