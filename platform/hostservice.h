// The register contract of the host's communications service, written once
// for the three parties that speak it: the door's side (host/remoteio), the
// service that stands in for the host's (hostcomm/) and the tests' fake. AX
// names the function; a yes is BX exactly 1; the service is present when
// vector 79h holds the signature, and function 199 confirms with it in CX.
#pragma once

#include <array>
#include <cstdint>

#include "platform/intvec.h"

namespace platform::hostservice {

inline constexpr uint8_t kInterrupt = 0x7E;
inline constexpr uint8_t kSignatureVector = 0x79;
inline constexpr FarAddress kSignature{0x0000, 0x736C};
// CX after function 199 when the service gives its information block.
inline constexpr uint16_t kInfoConfirmed = 0x736C;
inline constexpr uint16_t kYes = 1;

// The function codes, in AX.
enum Function : uint16_t {
  kOpenPort = 0,
  kClosePort = 1,
  kCarrier = 2,
  kHangUp = 3,
  kKeyReady = 4,
  kReadKey = 5,
  kSendChar = 6,
  kPurgeInput = 9,
  kOutputEmpty = 11,
  kPurgeOutput = 12,
  kSendText = 15,
  kHostInfo = 199,
};

// The speed codes of OpenPort's CX, which the dialer also reads from a
// connect message: a code names a bit rate. The host passes any other code
// on unchanged, and the line leaves its speed as it is.
struct SpeedCode {
  uint8_t code;
  uint32_t bitsPerSecond;
};
inline constexpr std::array<SpeedCode, 10> kSpeedCodes{{
    {4, 1200},
    {5, 2400},
    {6, 4800},
    {7, 9600},
    {8, 19200},
    {9, 38400},
    {10, 7200},
    {11, 12000},
    {12, 14400},
    {13, 16800},
}};

// The bit rate of a speed code; 0 for a code that names none.
constexpr uint32_t BitsPerSecond(int code) {
  for (const SpeedCode& row : kSpeedCodes)
    if (row.code == code) return row.bitsPerSecond;
  return 0;
}

}  // namespace platform::hostservice
