// CONFIG.SL2 images: the input is the image (cut or padded to its size), and
// bytes after it are an existing NODES.SL2. The image is loaded with the node
// and chat files, and every accessor reads it; CONFIG.SL2 itself stays as it
// was (a data path that names it, cut by a NUL, must not grow it).
#include <cstdint>

#include "fuzz/harness.h"
#include "host/today.h"
#include "util/dates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Harness& h = fuzz::Harness::Get();
  h.Begin();
  std::string image(fuzz::Text(data, size).substr(0, bbsdata::kConfigSize));
  image.resize(bbsdata::kConfigSize, '\0');
  // The node files grow to the node count: keep it small, so an input costs
  // kilobytes of writes and not megabytes.
  auto count = static_cast<int16_t>(static_cast<uint8_t>(image[59]) | (static_cast<uint8_t>(image[60]) << 8));
  if (count > 64) {
    image[59] = static_cast<char>(count % 64);
    image[60] = 0;
  }
  h.WriteFile("CONFIG.SL2", image);
  h.RemoveFile("CHAT.SL2");
  if (size > bbsdata::kConfigSize) {
    h.WriteFile("NODES.SL2", fuzz::Text(data + bbsdata::kConfigSize, size - bbsdata::kConfigSize));
  } else {
    h.RemoveFile("NODES.SL2");
  }

  bool returned = h.Run([] {
    if (!bbsdata::LoadBbsConfig(bbsdata::kLoadConfig | bbsdata::kLoadNodes | bbsdata::kLoadChat)) return;
    host::DelayMethod = 3;
    using fuzz::Use;
    Use(bbsdata::NodeNumber());
    Use(bbsdata::NodeCount());
    Use(bbsdata::Version());
    Use(bbsdata::DataPath().Length());
    Use(bbsdata::ChatPath().Length());
    Use(bbsdata::UserNumber());
    Use(bbsdata::RemoteCaller());
    Use(bbsdata::SpeedCode());
    Use(bbsdata::Ansi());
    Use(bbsdata::CommPort());
    Use(bbsdata::PortParameter());
    Use(bbsdata::SpeedLocked());
    Use(bbsdata::LockedSpeedCode());
    Use(bbsdata::DateFormat());
    Use(bbsdata::DelayMethodByte());
    Use(bbsdata::Rip());
    for (int k = -1; k <= bbsdata::kPresetCount + 1; ++k) {
      Use(bbsdata::PresetDays(k));
      for (uint8_t b : bbsdata::PresetAccess(k)) Use(b);
    }
    Use(util::DateText(host::TodayPacked(), bbsdata::DateFormat()).Length());
    bbsdata::CloseBbsFiles();
  });
  // Nothing is ever written back to CONFIG.SL2, whatever its paths say.
  if (h.ReadFile("CONFIG.SL2") != image) {
    std::fprintf(stderr, "CONFIG.SL2 was written\n");
    std::abort();
  }
  h.End(returned);
  return 0;
}
