// USER.SL2 and ALIAS.SL2 as a node finds them: headers and records of any
// shape. The input gives a few settings, then both files:
//   byte 0    bit 0: more than one node (locks are taken); bit 1: ALIAS.SL2
//             exists; bit 2: the record is also read into a short buffer
//   byte 1    the preset applied (-1 to 13)
//   bytes 2-3 the record number, bytes 4-5 the preset's day count
//   bytes 6-7 the length of USER.SL2; its bytes follow, then ALIAS.SL2's.
// A write-back may change the record's phone, access block and time left,
// and no other byte of either file.
#include <array>
#include <cstdint>
#include <string>

#include "fuzz/harness.h"

namespace {

int preset = 0;

void Change(std::span<uint8_t> record) {
  bbsdata::ApplyAccessPreset(record, preset);
  bbsdata::SetUserPhone(record, "555-123-4567");
}

bool MayChange(size_t offset) {
  namespace u = bbsdata::user;
  return (offset >= u::phone && offset < u::phone + 1 + u::phoneCapacity) ||
         (offset >= u::access && offset < u::timeLeft + 2);
}

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  fuzz::Harness& h = fuzz::Harness::Get();
  h.Begin();
  const uint8_t flags = data[0];
  preset = data[1] % 15 - 1;
  const int32_t record = static_cast<int16_t>(Word(data + 2));
  const int16_t days = static_cast<int16_t>(Word(data + 4));
  size_t userLength = Word(data + 6);
  std::string_view rest = fuzz::Text(data + 8, size - 8);
  if (userLength > rest.size()) userLength = rest.size();
  h.WriteFile("USER.SL2", rest.substr(0, userLength));
  if (flags & 2) {
    h.WriteFile("ALIAS.SL2", rest.substr(userLength));
  } else {
    h.RemoveFile("ALIAS.SL2");
  }
  for (int k = 1; k <= bbsdata::kPresetCount; ++k) {
    size_t at = bbsdata::PresetOffset(k);
    util::Store16(bbsdata::BbsConfig, at, static_cast<uint16_t>(days));
    for (size_t i = 0; i < bbsdata::kAccessBlockSize; ++i)
      bbsdata::BbsConfig[at + 2 + i] = static_cast<uint8_t>(k * 16 + i);
  }
  bbsdata::Multinode = (flags & 1) != 0;

  bool returned = h.Run([&] {
    if (!bbsdata::OpenUserFiles()) return;
    bbsdata::ReadUser(bbsdata::CurrentUser, record);
    if (flags & 4) {
      std::array<uint8_t, 100> small{};
      bbsdata::ReadUser(small, record);
    }
    const std::string user = h.ReadFile("USER.SL2");
    const std::string alias = h.ReadFile("ALIAS.SL2");
    const int32_t position = bbsdata::RecordPosition(bbsdata::UserFile, record);
    const size_t recordSize = bbsdata::UserFile.recordSize;
    bool wrote = bbsdata::RewriteUser(record, &Change);
    const std::string after = h.ReadFile("USER.SL2");
    if (h.ReadFile("ALIAS.SL2") != alias || after.size() != user.size()) std::abort();
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i] == user[i]) continue;
      size_t inRecord = i - static_cast<size_t>(position);
      if (!wrote || position < 0 || i < static_cast<size_t>(position) || inRecord >= recordSize ||
          !MayChange(inRecord)) {
        std::fprintf(stderr, "USER.SL2 byte %zu changed\n", i);
        std::abort();
      }
    }
    if (bbsdata::UserFile.lockCount != 0) std::abort();
    bbsdata::CloseUserFiles();
  });
  h.End(returned);
  return 0;
}
