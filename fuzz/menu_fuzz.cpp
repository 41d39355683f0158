// The caller's keys at the door's questions: the two light-bar menus, line
// input (plain, masked, phone) and the press-RETURN wait. Byte 0 picks the
// question (bits 0-1), ANSI (bit 2), RIP 0-2 (bits 3-4), masked (bit 5) and
// phone mode (bit 6); byte 1 is the line's capacity; the rest are the keys.
// When the keys run out the caller hangs up.
#include <cstdint>

#include "door/input.h"
#include "fuzz/harness.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::Harness& h = fuzz::Harness::Get();
  h.Begin();
  const int question = data[0] & 3;
  bbsdata::BbsConfig[bbsdata::cfg::ansi] = (data[0] >> 2) & 1;
  bbsdata::BbsConfig[bbsdata::cfg::rip] = static_cast<uint8_t>(((data[0] >> 3) & 3) % 3);
  const bool masked = (data[0] & 32) != 0;
  const bool phone = (data[0] & 64) != 0;
  const int16_t capacity = static_cast<int16_t>(data[1] % 40);
  h.line.Type(fuzz::Text(data + 2, size - 2));
  h.dropWhenNoKeys = true;

  bool returned = h.Run([&] {
    switch (question) {
      case 0:
        if (static_cast<int>(door::ConfirmMenu()) > 2) Fail("no such choice");
        break;
      case 1: door::ContinueOrQuit(); break;
      case 2: {
        util::ShortStr line = door::InputLine(masked, phone, capacity);
        if (line.Length() > capacity) Fail("the line is longer than its capacity");
        if (line.View().find('\r') != std::string_view::npos) Fail("the line holds its CR");
        if (phone && ((line.Length() > 3 && line.At(3) != '-') || (line.Length() > 7 && line.At(7) != '-')))
          Fail("a phone number without its dashes");
        if (phone && line.View().find_first_not_of("0123456789-") != std::string_view::npos)
          Fail("a phone number holds more than digits and dashes");
        break;
      }
      default: door::WaitForReturn(); break;
    }
  });
  // A masked line shows dots: no typed character reaches the caller.
  if (question == 2 && masked && h.line.sent.find_first_not_of(".-\b ") != std::string::npos)
    Fail("a masked key reached the caller");
  // Nothing typed at the phone number reaches the line but digits and
  // dashes, so no key can form a modem command.
  if (question == 2 && phone && !masked && h.line.sent.find_first_not_of("0123456789-\b ") != std::string::npos)
    Fail("a key other than a digit or a dash reached the caller");
  h.End(returned);
  return 0;
}
