// exclude.cfg through the exclusion check. Byte 0 picks the dialled number
// (one of the three dial forms); the rest is the file. A refusal ends the run
// on the refusal screen, so it arrives here as the end of the program; the
// check returns exactly when no line of the file (a line as the text-file
// layer reads it, up to the first character 26; ten digits read as 1 and
// the ten) begins the number; and a number that passed and is then
// appended is refused.
#include <cstdint>
#include <string>

#include "bbsdata/doorcfg.h"
#include "door/exclusion.h"
#include "door/run.h"
#include "fuzz/harness.h"

namespace {

constexpr std::string_view kNumbers[] = {"18005551234", "5551234", "15551234"};

// Whether a non-empty line of `file` begins `number`: lines end at CR, a LF
// right after a CR belongs to no line, and a character 26 ends the file.
// Without the board's area code, ten digits are the only entry that is
// not compared as it stands.
bool Listed(std::string_view file, std::string_view number) {
  file = file.substr(0, file.find('\x1a'));
  size_t at = 0;
  while (at < file.size()) {
    size_t cr = file.find('\r', at);
    std::string_view entry = file.substr(at, cr == std::string_view::npos ? std::string_view::npos : cr - at);
    std::string whole(entry);
    if (whole.size() == 10 && whole.find_first_not_of("0123456789") == std::string::npos) whole = "1" + whole;
    if (!whole.empty() && number.substr(0, whole.size()) == whole) return true;
    if (cr == std::string_view::npos) break;
    at = cr + 1;
    if (at < file.size() && file[at] == '\n') ++at;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::Harness& h = fuzz::Harness::Get();
  h.Begin();
  const std::string_view number = kNumbers[data[0] % 3];
  const std::string_view file = fuzz::Text(data + 1, size - 1);
  h.WriteFile("exclude.cfg", file);
  h.line.Type("\r");
  h.dropWhenNoKeys = true;

  bool returned = h.Run([&] { door::CheckExclusion(util::ShortStr(15, number)); });
  if (returned == Listed(file, number)) {
    std::fprintf(stderr, returned ? "a listed number passed\n" : "a number not listed was refused\n");
    std::abort();
  }
  // A number that passed is appended as after a validation: whatever the
  // file's end held (no line end, a line feed alone, an end-of-file mark in
  // the last 128 bytes, which the append writes over), it is refused from
  // then on, and every number refused before still is. A mark further back
  // hides the appended line too (telver-check names it).
  const size_t mark = file.find('\x1a');
  if (returned && (mark == std::string_view::npos || file.size() - mark <= 128)) {
    bbsdata::DoorConfig.excludeValidated = true;
    door::DialNumber = number;
    h.Run([] {
      door::AppendExclusion();
      door::EndClaim();
    });
    const std::string after = h.ReadFile("exclude.cfg");
    for (std::string_view other : kNumbers) {
      if (Listed(file, other) && !Listed(after, other)) {
        std::fprintf(stderr, "the append unlisted a number\n");
        std::abort();
      }
    }
    h.line.Type("\r");
    if (h.Run([&] { door::CheckExclusion(util::ShortStr(15, number)); })) {
      std::fprintf(stderr, "an appended number passed\n");
      std::abort();
    }
    h.CloseLeftovers();
  }
  h.End(returned);
  return 0;
}
