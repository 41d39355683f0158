// The three-byte password digest under which the host stores passwords.
#pragma once

#include <array>
#include <cstdint>

#include "util/shortstr.h"

namespace util {

using PasswordDigest = std::array<uint8_t, 3>;

PasswordDigest ComputeDigest(ShortStr text);
bool DigestIsEmpty(const PasswordDigest& d);
bool DigestsEqual(const PasswordDigest& a, const PasswordDigest& b);
// An empty stored digest (no password) matches every entry.
bool PasswordMatches(const PasswordDigest& stored, const ShortStr& entered);

}  // namespace util
