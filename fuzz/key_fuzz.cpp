// The reader of the caller's keys under the menus: bytes and terminal key
// sequences (arrows, other ESC [ and ESC O sequences, a lone ESC). The input
// is what the caller's terminal sends; every key is read until none is
// waiting. The bytes read as plain keys come from the input, in its order,
// and there are never more keys than bytes.
#include <cstdint>
#include <string>

#include "door/input.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Harness& h = fuzz::Harness::Get();
  h.Begin();
  // A byte the last input's sequence kept for later is no key of this one.
  while (door::CallerKeyReady()) door::ReadCallerKey();
  const std::string_view input = fuzz::Text(data, size);
  h.line.Type(input);

  std::string bytes;
  size_t keys = 0;
  bool returned = h.Run([&] {
    while (door::CallerKeyReady()) {
      door::CallerKey key = door::ReadCallerKey();
      ++keys;
      if (key.kind == door::KeyKind::Byte) bytes += static_cast<char>(key.byte);
    }
  });
  if (keys > size) {
    std::fprintf(stderr, "%zu keys from %zu bytes\n", keys, size);
    std::abort();
  }
  size_t at = 0;
  for (char c : bytes) {
    at = input.find(c, at);
    if (at == std::string_view::npos) {
      std::fprintf(stderr, "a key that was never typed\n");
      std::abort();
    }
    ++at;
  }
  h.End(returned);
  return 0;
}
