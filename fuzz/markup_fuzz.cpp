// Colour-coded text through WriteMarkup. Byte 0 sets the caller's terminal
// (bit 0 ANSI, bit 1 RIP) and, in its high bits, after how many bytes the
// carrier drops (0: never); the rest is the text. The carrier is tested
// before every element, so once it is gone at most the rest of one element
// (the LF of a line break) still goes to the caller.
#include <cstdint>

#include "door/markup.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::Harness& h = fuzz::Harness::Get();
  h.Begin();
  bbsdata::BbsConfig[bbsdata::cfg::ansi] = data[0] & 1;
  bbsdata::BbsConfig[bbsdata::cfg::rip] = (data[0] >> 1) & 1;
  const size_t dropAfter = data[0] >> 2;
  const std::string_view text = fuzz::Text(data + 1, size - 1);
  size_t dropCall = 0;
  h.onCall = [&](test::FakeHostComm& f, const platform::Registers&) {
    if (dropAfter > 0 && f.carrier && f.sent.size() >= dropAfter) {
      f.carrier = false;
      dropCall = f.calls.size();
    }
  };

  bool returned = h.Run([&] { door::WriteMarkup(text); });
  if (dropCall > 0) {
    size_t late = 0;
    for (size_t i = dropCall + 1; i < h.line.calls.size(); ++i) {
      uint16_t fn = h.line.calls[i].in.ax;
      late += (fn == test::FakeHostComm::kSendChar || fn == test::FakeHostComm::kSendText) ? 1 : 0;
    }
    if (late > 1) {
      std::fprintf(stderr, "%zu sends after the carrier dropped\n", late);
      std::abort();
    }
  }
  h.End(returned);
  return 0;
}
