// Telnet input through the codec of the simulated line. Byte 0 seeds where
// the rest is cut into reads; the same bytes taken in one read and in many
// give the same keys and the same answers, as a command split across reads
// is still one command. Output escaping round-trips through the input side.
#include <cstdint>
#include <string>

#include "fuzz/harness.h"
#include "hostcomm/telnetcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t seed = data[0];
  const uint8_t* bytes = data + 1;
  const size_t n = size - 1;

  hostcomm::TelnetCodec whole;
  std::string wholeData, wholeReply;
  wholeReply = whole.Offer();
  whole.Receive(bytes, n, wholeData, wholeReply);

  hostcomm::TelnetCodec split;
  std::string splitData, splitReply;
  splitReply = split.Offer();
  size_t at = 0;
  unsigned step = seed;
  while (at < n) {
    step = step * 1103515245u + 12345u;
    size_t len = 1 + (step >> 16) % 7;
    if (len > n - at) len = n - at;
    split.Receive(bytes + at, len, splitData, splitReply);
    at += len;
  }
  if (splitData != wholeData || splitReply != wholeReply) {
    std::fprintf(stderr, "split reads parse differently\n");
    std::abort();
  }

  // Data without CR (which the input side joins with its LF or NUL) comes
  // back as it went out.
  std::string plain;
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] != 13) plain += static_cast<char>(bytes[i]);
  std::string escaped;
  hostcomm::TelnetCodec::Escape(plain, escaped);
  hostcomm::TelnetCodec back;
  std::string backData, backReply;
  back.Receive(reinterpret_cast<const uint8_t*>(escaped.data()), escaped.size(), backData, backReply);
  if (backData != plain || !backReply.empty()) {
    std::fprintf(stderr, "escaped output does not come back as it went\n");
    std::abort();
  }
  return 0;
}
