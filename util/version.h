// The one version of the programs and tools, given by the build from the
// project's version, and the answer every program gives to --help and
// --version as its only argument. No host starts a door with either, so
// they can never take the place of a real first argument.
#pragma once

#include <cstdio>
#include <cstring>

#ifndef TELVER_VERSION
#error "TELVER_VERSION comes from the build (the project's VERSION)"
#endif

namespace util {

inline constexpr const char* kVersion = TELVER_VERSION;

// True when the command line was just --help (prints `usage`) or just
// --version; the caller then ends with exit code 0.
inline bool AnswerHelpOrVersion(int argc, char** argv, const char* program, const char* usage) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", program, kVersion);
  } else if (std::strcmp(argv[1], "--help") == 0) {
    std::printf("%s %s\n%s", program, kVersion, usage);
  } else {
    return false;
  }
  std::fflush(stdout);
  return true;
}

}  // namespace util
