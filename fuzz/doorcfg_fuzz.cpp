// telver.cfg and telver.log. The input is telver.cfg, read as the door does;
// the same bytes are then an existing telver.log that takes one line: the
// log afterwards holds the old bytes, cut at the first character 26 among
// the last 128, a line end when they do not end in one, and the new line.
#include <cstdint>
#include <string>

#include "bbsdata/doorcfg.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Harness& h = fuzz::Harness::Get();
  h.Begin();
  const std::string_view input = fuzz::Text(data, size);
  h.WriteFile("telver.cfg", input);
  h.WriteFile("telver.log", input);

  bool returned = h.Run([&] {
    bbsdata::ReadDoorConfig();
    const bbsdata::DoorSettings& c = bbsdata::DoorConfig;
    for (char ch : c.presetLetter.View())
      if (ch >= 'a' && ch <= 'z') std::abort();
    int first = c.presetLetter.Empty() ? 0 : c.presetLetter.At(0);
    if (c.presetIndex != (c.presetLetter == "Z" ? 0 : first - 64)) std::abort();
    for (const util::ShortStr* s : {&c.dialPrefix, &c.escapeString, &c.hangupString}) {
      if (s->Length() > 10) std::abort();
      if (s->View().find('\r') != std::string_view::npos) std::abort();
    }

    bbsdata::LogLine("fuzz");
    std::string expected(input);
    size_t from = expected.size() > 128 ? expected.size() - 128 : 0;
    size_t mark = expected.find('\x1a', from);
    if (mark != std::string::npos) expected.resize(mark);
    if (!expected.empty() && !expected.ends_with("\r\n")) expected += "\r\n";
    expected += "12-22-26 12:0 - fuzz\r\n";
    if (h.ReadFile("telver.log") != expected) {
      std::fprintf(stderr, "telver.log does not hold the old bytes and the new line\n");
      std::abort();
    }
  });
  h.End(returned);
  return 0;
}
