// Display files through ShowTextFile, and the RIP header with the clearing
// of both screens. Byte 0 sets the caller's terminal (bit 0 ANSI, bit 1 RIP)
// and whether the file is the RIP header (bit 2); the rest is the file.
// The caller sees printable ASCII, line breaks and escape sequences only.
#include <cstdint>

#include "door/run.h"
#include "door/textfiles.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::Harness& h = fuzz::Harness::Get();
  h.Begin();
  bbsdata::BbsConfig[bbsdata::cfg::ansi] = data[0] & 1;
  bbsdata::BbsConfig[bbsdata::cfg::rip] = (data[0] >> 1) & 1;
  const bool header = (data[0] & 4) != 0;
  h.WriteFile(header ? "header.rip" : "show.txt", fuzz::Text(data + 1, size - 1));

  bool returned = h.Run([&] {
    if (header) {
      door::ClearScreens();
    } else {
      door::ShowTextFile("show.txt");
      if (door::LastIoResult != 0) std::abort();
    }
  });
  // Only the low seven bits of a file's character count, control characters
  // are dropped, and the codes send plain ANSI: nothing else reaches the
  // caller.
  for (unsigned char c : h.line.sent) {
    if (c >= 128 || (c < 32 && c != 13 && c != 10 && c != 27)) {
      std::fprintf(stderr, "byte %u reached the caller\n", c);
      std::abort();
    }
  }
  h.RemoveFile("header.rip");
  h.End(returned);
  return 0;
}
