// File attributes as chattr sets them, for tests that need a file that even
// root cannot write: FS_IMMUTABLE_FL (+i) refuses every change,
// FS_APPEND_FL (+a) lets a file grow at its end only.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace test {

// False where the file system keeps no such attribute, or the user may
// not set it.
inline bool SetAttribute(const std::string& path, int flag, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | flag : flags & ~flag;
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

// The attribute for the guard's lifetime; Set() is false where it could
// not be had.
class ScopedAttribute {
 public:
  ScopedAttribute(std::string path, int flag) : path_(std::move(path)), flag_(flag) {
    set_ = SetAttribute(path_, flag_, true);
  }
  ~ScopedAttribute() {
    if (set_) SetAttribute(path_, flag_, false);
  }
  ScopedAttribute(const ScopedAttribute&) = delete;
  ScopedAttribute& operator=(const ScopedAttribute&) = delete;
  bool Set() const { return set_; }

 private:
  std::string path_;
  int flag_;
  bool set_ = false;
};

}  // namespace test
