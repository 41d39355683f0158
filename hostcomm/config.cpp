// Parsing of HOSTCOMM. Every refusal says what was wrong, for the one line
// on standard error that the service writes instead of starting.
#include "hostcomm/config.h"

#include "util/text.h"

namespace hostcomm {
namespace {

// These four limits are also written out as numbers in the refusal texts below, so a changed limit
// needs its message changed with it.
constexpr size_t kMaxConnectText = 40;
constexpr size_t kMaxPhone = 20;
constexpr uint32_t kMinGuardMs = 20;
constexpr uint32_t kMaxGuardMs = 5000;

// substr clamps to the length of s, so a text shorter than the prefix compares unequal instead of
// throwing.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Digits only, at most five of them.
bool ParseNumber(std::string_view text, uint32_t& value) {
  // Five digits keep the sum at 99999 or less, so it cannot overflow 32 bits; each caller then
  // checks its own range. Leading zeros count as digits: 00080 gives 80, 000080 is refused. A
  // refusal leaves value as it was.
  if (text.size() > 5 || !util::AllDigits(text)) return false;
  uint32_t v = 0;
  for (char c : text) v = v * 10 + static_cast<uint32_t>(c - '0');
  value = v;
  return true;
}

bool ParsePort(std::string_view text, uint16_t& port) {
  uint32_t v = 0;
  // 65536 to 99999 pass ParseNumber and must stop here, or the cast would wrap them to another
  // port. Port 0 passes.
  if (!ParseNumber(text, v) || v > 65535) return false;
  port = static_cast<uint16_t>(v);
  return true;
}

// The options after telnet:ADDR:PORT. A name ending in "=" takes a value;
// each parser says what is wrong with a value it refuses.
struct TelnetOption {
  std::string_view name;
  // A plain function pointer: the lambdas in the table convert to it only while they capture
  // nothing. On false, reason has been set.
  bool (*take)(std::string_view value, ModemSettings& modem, std::string& reason);
};

// The text cannot hold a comma, though it is printable: ParseTelnet has already cut the options at
// every comma.
bool TakeConnectText(std::string_view text, ModemSettings& modem, std::string& reason) {
  if (text.empty() || text.size() > kMaxConnectText) {
    reason = "connect= needs a text of 1 to 40 characters";
    return false;
  }
  for (char c : text) {
    // Bytes from 0x80 up are refused whether char is signed or not: as negative values they fall
    // below 0x20, as positive ones they lie above 0x7E.
    if (c < 0x20 || c > 0x7E) {
      reason = "connect= takes printable characters only";
      return false;
    }
  }
  modem.connectText = std::string(text);
  return true;
}

bool TakePhone(std::string_view digits, ModemSettings& modem, std::string& reason) {
  if (digits.empty() || digits.size() > kMaxPhone) {
    reason = "phone= needs 1 to 20 digits";
    return false;
  }
  if (!util::AllDigits(digits)) {
    reason = "phone= takes digits only";
    return false;
  }
  modem.phone = std::string(digits);
  return true;
}

bool TakeGuard(std::string_view text, ModemSettings& modem, std::string& reason) {
  uint32_t ms = 0;
  if (!ParseNumber(text, ms) || ms < kMinGuardMs || ms > kMaxGuardMs) {
    reason = "guard= needs a number of milliseconds from 20 to 5000";
    return false;
  }
  modem.timing.guardMs = ms;
  return true;
}

bool TakeAnswerRing(std::string_view text, ModemSettings& modem, std::string& reason) {
  uint32_t ring = 0;
  // The limit of 255 is what makes the narrowing to 8 bits below lossless.
  if (!ParseNumber(text, ring) || ring > 255) {
    reason = "S0= needs the ring to answer outside calls at, 0 to 255 (0: never)";
    return false;
  }
  modem.answerRing = static_cast<uint8_t>(ring);
  return true;
}

bool TakeDialAnswer(std::string_view text, ModemSettings& modem, std::string& reason) {
  static constexpr struct {
    std::string_view name;
    DialAnswer answer;
  } kAnswers[] = {{"busy", DialAnswer::Busy}, {"nocarrier", DialAnswer::NoCarrier}, {"silent", DialAnswer::Silent}};
  for (const auto& a : kAnswers) {
    // The whole word must match, in lower case.
    if (text == a.name) {
      modem.dialAnswer = a.answer;
      return true;
    }
  }
  reason = "dial= takes busy, nocarrier or silent";
  return false;
}

// The last character of a name decides how it is matched, so no name may be empty. "dtr=ignore"
// holds an "=" but does not end in one, and is therefore compared whole like "autoanswer".
constexpr TelnetOption kTelnetOptions[] = {
    {"connect=", TakeConnectText},
    {"phone=", TakePhone},
    {"autoanswer",
     [](std::string_view, ModemSettings& m, std::string&) {
       m.autoAnswer = true;
       return true;
     }},
    {"guard=", TakeGuard},
    {"dtr=ignore",
     [](std::string_view, ModemSettings& m, std::string&) {
       m.ignoreDtr = true;
       return true;
     }},
    {"S0=", TakeAnswerRing},
    {"dial=", TakeDialAnswer},
};

bool TakeTelnetOption(std::string_view opt, ModemSettings& modem, std::string& reason) {
  for (const TelnetOption& o : kTelnetOptions) {
    bool withValue = o.name.back() == '=';
    // "guard=500" hands "500" to its parser; a matched flag hands over an empty value.
    // "autoanswer=1" equals no flag and ends as an unknown option.
    if (withValue ? StartsWith(opt, o.name) : opt == o.name) return o.take(opt.substr(o.name.size()), modem, reason);
  }
  reason = "unknown option \"" + util::Printable(opt) + "\"";
  return false;
}

// ADDR:PORT after `form`, the address in brackets or not.
bool ParseWhere(std::string_view form, std::string_view where, LineConfig& out, std::string& reason) {
  // The last colon splits off the port, so an address may hold colons itself: "[::1]:23" gives
  // "[::1]" and "23".
  size_t colon = where.rfind(':');
  if (colon == std::string_view::npos) {
    reason = "expected " + std::string(form) + "ADDR:PORT";
    return false;
  }
  std::string_view addr = where.substr(0, colon);
  // Brackets come off only as a pair. "[]" becomes empty here and is refused by the next test.
  if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']') addr = addr.substr(1, addr.size() - 2);
  if (addr.empty()) {
    reason = "no address before the port";
    return false;
  }
  if (!ParsePort(where.substr(colon + 1), out.port)) {
    reason = "the port is not a number from 0 to 65535";
    return false;
  }
  out.address = std::string(addr);
  return true;
}

bool ParseTelnet(std::string_view rest, LineConfig& out, std::string& reason) {
  size_t comma = rest.find(',');
  // Without a comma, substr(0, npos) is the whole rest.
  if (!ParseWhere("telnet:", rest.substr(0, comma), out, reason)) return false;
  if (comma == std::string_view::npos) return true;
  // Every piece after a comma is an option, an empty one too.
  std::string_view options = rest.substr(comma + 1);
  // Options apply from left to right, so a repeated one overwrites the earlier value. A trailing
  // comma leaves an empty last piece, which matches no name and is refused.
  for (;;) {
    size_t next = options.find(',');
    if (!TakeTelnetOption(options.substr(0, next), out.modem, reason)) return false;
    if (next == std::string_view::npos) return true;
    options = options.substr(next + 1);
  }
}

// A serial server is always reached at a port of its own.
bool ParseServer(std::string_view where, LineConfig& out, std::string& reason) {
  // No options are split off here: in "host:23,guard=50" the port text would be "23,guard=50",
  // which is refused.
  if (!ParseWhere("rfc2217:", where, out, reason)) return false;
  if (out.port == 0) {
    reason = "the serial server's port is not a number from 1 to 65535";
    return false;
  }
  return true;
}

bool ParseDescriptor(std::string_view text, LineConfig& out, std::string& reason) {
  uint32_t n = 0;
  if (!ParseNumber(text, n) || n > 65535) {
    reason = "fd: needs a descriptor number";
    return false;
  }
  out.descriptor = static_cast<int>(n);
  return true;
}

}  // namespace

bool ParseLineConfig(std::string_view value, LineConfig& out, std::string& reason) {
  // Starting from defaults keeps nothing of an earlier parse, and an empty value succeeds with
  // just these. The kind is set only once its branch has succeeded, but after a refusal other
  // fields may already be filled, so out counts only when the result is true.
  out = LineConfig{};
  if (value.empty()) return true;
  if (StartsWith(value, "serial:")) {
    // The number given to substr in each branch is the length of its prefix and must change with
    // it.
    std::string_view device = value.substr(7);
    if (device.empty()) {
      reason = "no device after serial:";
      return false;
    }
    out.kind = LineConfig::Kind::Serial;
    out.device = std::string(device);
    return true;
  }
  if (StartsWith(value, "telnet:")) {
    if (!ParseTelnet(value.substr(7), out, reason)) return false;
    out.kind = LineConfig::Kind::Telnet;
    return true;
  }
  if (StartsWith(value, "rfc2217:")) {
    if (!ParseServer(value.substr(8), out, reason)) return false;
    out.kind = LineConfig::Kind::Rfc2217;
    return true;
  }
  if (StartsWith(value, "fd:")) {
    if (!ParseDescriptor(value.substr(3), out, reason)) return false;
    out.kind = LineConfig::Kind::Descriptor;
    return true;
  }
  if (value == "console") {
    out.kind = LineConfig::Kind::Console;
    return true;
  }
  reason = "expected serial:DEVICE, rfc2217:HOST:PORT, fd:N, telnet:ADDR:PORT or console";
  return false;
}

}  // namespace hostcomm
