// The interrupt-vector stand-in. Vectors hold far addresses (segment and
// offset) as a signature may be read from them; a software interrupt is a
// handler registered for its number and called with the register block.
// Far memory: a small table maps segments to buffers, so that a service can
// take a far address from the registers and reach only the bytes mapped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The registers the host service's contract uses; no call reads or writes
// any other.
struct Registers {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  uint16_t si = 0;
};

struct FarAddress {
  uint16_t segment = 0;
  uint16_t offset = 0;
};

FarAddress GetVector(uint8_t number);
void SetVector(uint8_t number, FarAddress address);

using InterruptHandler = void (*)(Registers& regs);
void SetInterruptHandler(uint8_t number, InterruptHandler handler);
InterruptHandler GetInterruptHandler(uint8_t number);
// Calls the handler of `number`; without one the registers stay as they are.
void CallInterrupt(uint8_t number, Registers& regs);

// Maps `size` bytes at `base` and returns their segment (never 0). The same
// base mapped again returns its segment again.
uint16_t MapSegment(void* base, size_t size);
// The bytes at `address`, when `length` bytes from there lie in a mapped
// segment; nullptr otherwise.
uint8_t* FarPointer(FarAddress address, size_t length);

}  // namespace platform
