// Vectors, handlers and mapped segments are plain tables: the programs are
// single-threaded, and the host service installs itself before any module
// starts.
#include "platform/intvec.h"

#include <array>

namespace platform {
namespace {

std::array<FarAddress, 256> vectors{};
std::array<InterruptHandler, 256> handlers{};

struct Segment {
  uint8_t* base = nullptr;
  size_t size = 0;
};
// Segment numbers are indexes from 1; a handful of buffers is all the
// system maps (the host's information block, the send buffer).
std::array<Segment, 16> segments{};

}  // namespace

FarAddress GetVector(uint8_t number) { return vectors[number]; }
void SetVector(uint8_t number, FarAddress address) { vectors[number] = address; }

void SetInterruptHandler(uint8_t number, InterruptHandler handler) { handlers[number] = handler; }
InterruptHandler GetInterruptHandler(uint8_t number) { return handlers[number]; }

void CallInterrupt(uint8_t number, Registers& regs) {
  if (handlers[number] != nullptr) handlers[number](regs);
}

uint16_t MapSegment(void* base, size_t size) {
  auto* bytes = static_cast<uint8_t*>(base);
  for (size_t i = 1; i < segments.size(); ++i) {
    if (segments[i].base == bytes) {
      segments[i].size = size;
      return static_cast<uint16_t>(i);
    }
  }
  for (size_t i = 1; i < segments.size(); ++i) {
    if (segments[i].base == nullptr) {
      segments[i] = {bytes, size};
      return static_cast<uint16_t>(i);
    }
  }
  return 0;  // table full: the caller's far address then points nowhere
}

uint8_t* FarPointer(FarAddress address, size_t length) {
  if (address.segment == 0 || address.segment >= segments.size()) return nullptr;
  const Segment& seg = segments[address.segment];
  if (seg.base == nullptr || address.offset > seg.size || length > seg.size - address.offset) return nullptr;
  return seg.base + address.offset;
}

}  // namespace platform
