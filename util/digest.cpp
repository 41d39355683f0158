// The host's three-byte password digest: characters are summed into one
// byte until the sum turns even, then the next byte takes over (wrapping
// after the third). It is what USER.SL2 stores, so it is kept exactly.
#include "util/digest.h"

namespace util {

PasswordDigest ComputeDigest(ShortStr text) {
  PasswordDigest d{0, 0, 0};
  size_t index = 0;
  for (size_t i = 0; i < text.Length(); ++i) {
    d[index] = static_cast<uint8_t>(d[index] + text.At(i));
    if (d[index] % 2 == 0) index = (index + 1) % d.size();
  }
  return d;
}

bool DigestIsEmpty(const PasswordDigest& d) { return d[0] == 0 && d[1] == 0 && d[2] == 0; }

bool DigestsEqual(const PasswordDigest& a, const PasswordDigest& b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

bool PasswordMatches(const PasswordDigest& stored, const ShortStr& entered) {
  if (DigestIsEmpty(stored)) return true;
  return DigestsEqual(ComputeDigest(entered), stored);
}

}  // namespace util
