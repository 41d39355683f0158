// A mount table of the test's own in place of /proc/self/mountinfo, handed
// in through the system-call table: every other open goes to the real one.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/sys.h"

namespace test {

inline std::string& MountTableFixture() {
  static std::string path;
  return path;
}

inline int OpenWithFixture(const char* path, int flags, mode_t mode) {
  if (std::strcmp(path, "/proc/self/mountinfo") == 0) path = MountTableFixture().c_str();
  return platform::sys::Defaults().open(path, flags, mode);
}

// "MAJOR:MINOR" of the device `path` is on, as the table names devices.
inline std::string DeviceOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
}

// While it lives, the mount table is `table`, written to `file`.
class ScopedMountTable {
 public:
  ScopedMountTable(const std::string& file, const std::string& table) : table_(WithOpen()) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << table;
    MountTableFixture() = file;
  }

 private:
  static platform::sys::Table WithOpen() {
    platform::sys::Table t = platform::sys::Current();
    t.open = OpenWithFixture;
    return t;
  }
  platform::sys::ScopedTable table_;
};

}  // namespace test
