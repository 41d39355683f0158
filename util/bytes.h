// Little-endian loads and stores at byte offsets of a host record. Records
// are kept as byte arrays; these helpers are the only way fields are read or
// written, and a field that would lie outside the record reads as zero and
// is never written, so a malformed size can not reach past a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "util/shortstr.h"

namespace util {

inline bool FieldFits(std::span<const uint8_t> rec, size_t offset, size_t width) {
  return offset <= rec.size() && width <= rec.size() - offset;
}

inline uint8_t Load8(std::span<const uint8_t> rec, size_t offset) {
  return FieldFits(rec, offset, 1) ? rec[offset] : 0;
}
inline uint16_t Load16(std::span<const uint8_t> rec, size_t offset) {
  if (!FieldFits(rec, offset, 2)) return 0;
  return static_cast<uint16_t>(rec[offset] | (rec[offset + 1] << 8));
}
inline int16_t LoadI16(std::span<const uint8_t> rec, size_t offset) {
  return static_cast<int16_t>(Load16(rec, offset));
}
inline uint32_t Load32(std::span<const uint8_t> rec, size_t offset) {
  if (!FieldFits(rec, offset, 4)) return 0;
  return static_cast<uint32_t>(rec[offset]) | (static_cast<uint32_t>(rec[offset + 1]) << 8) |
         (static_cast<uint32_t>(rec[offset + 2]) << 16) | (static_cast<uint32_t>(rec[offset + 3]) << 24);
}
inline int32_t LoadI32(std::span<const uint8_t> rec, size_t offset) {
  return static_cast<int32_t>(Load32(rec, offset));
}

inline void Store8(std::span<uint8_t> rec, size_t offset, uint8_t v) {
  if (FieldFits(rec, offset, 1)) rec[offset] = v;
}
inline void Store16(std::span<uint8_t> rec, size_t offset, uint16_t v) {
  if (!FieldFits(rec, offset, 2)) return;
  rec[offset] = static_cast<uint8_t>(v);
  rec[offset + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Store32(std::span<uint8_t> rec, size_t offset, uint32_t v) {
  if (!FieldFits(rec, offset, 4)) return;
  for (int i = 0; i < 4; ++i) rec[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A string field of `capacity` characters occupies capacity + 1 bytes: the
// length byte, then the characters. A length byte larger than the field (a
// damaged record) is read as the field's capacity.
inline ShortStr LoadShortStr(std::span<const uint8_t> rec, size_t offset, uint8_t capacity) {
  ShortStr s(capacity);
  if (!FieldFits(rec, offset, size_t{capacity} + 1)) return s;
  size_t len = rec[offset] < capacity ? rec[offset] : capacity;
  s.Assign(std::string_view(reinterpret_cast<const char*>(rec.data() + offset + 1), len));
  return s;
}
// Writes the length byte and the characters; the bytes of the field after
// the text are left as they are (the host carries them along).
inline void StoreShortStr(std::span<uint8_t> rec, size_t offset, uint8_t capacity, std::string_view text) {
  if (!FieldFits(rec, offset, size_t{capacity} + 1)) return;
  size_t len = text.size() < capacity ? text.size() : capacity;
  rec[offset] = static_cast<uint8_t>(len);
  if (len > 0) std::memcpy(rec.data() + offset + 1, text.data(), len);
}

}  // namespace util
