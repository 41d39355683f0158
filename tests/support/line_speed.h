// The output bit rate of a serial device (tests/support/line_speed.cpp).
#pragma once

#include <cstdint>

namespace test {

bool LineSpeed(int fd, uint32_t& baud);

}  // namespace test
