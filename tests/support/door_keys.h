// What a line under test delivered to the door: its keys through the host's
// service, read until `n` have come or 20 s have passed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "host/remoteio.h"

namespace test {

inline std::string DoorReads(size_t n) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    while (host::KeyReady()) got += static_cast<char>(host::ReadKey());
  }
  return got;
}

}  // namespace test
