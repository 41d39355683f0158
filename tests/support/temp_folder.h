// Where the tests, the fuzz replays and the benchmarks make their folders:
// in TMPDIR when it is set, as mktemp does, else in /tmp, so that a run can
// be pointed at another file system and leaves nothing in /tmp.
#pragma once

#include <cstdlib>
#include <string>

namespace test {

// A fresh folder named PREFIX-XXXXXX; empty when it cannot be made.
inline std::string MakeTempFolder(const char* prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  return ::mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

}  // namespace test
