// The mount table: one line per mount, fields split by blanks, with blanks,
// tabs, line feeds and backslashes in paths written as octal escapes.
#include "platform/mounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/sys.h"

namespace platform {
namespace {

constexpr const char* kMountTable = "/proc/self/mountinfo";

// A backslash starts an escape only when three octal digits follow and the first is at most 3, so
// the value fits one byte: "\040" gives 0*64 + 4*8 + 0 = 32, a blank. Any other backslash is
// copied as it stands.
std::string Unescaped(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' &&
        field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Runs of blanks yield no empty fields. The views point into `line`, whose text must outlive them.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER"
bool ParseLine(std::string_view line, std::string& device, Mount& m) {
  std::vector<std::string_view> f = Fields(line);
  // The number of optional fields varies, so the lone "-" is searched for from field 6 on, and
  // type and source are counted from it.
  size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") ++dash;
  if (f.size() < 6 || dash + 2 >= f.size()) return false;
  device = std::string(f[2]);
  m.point = Unescaped(f[4]);
  m.type = Unescaped(f[dash + 1]);
  m.source = Unescaped(f[dash + 2]);
  m.options = std::string(f[5]);
  if (dash + 3 < f.size()) m.options += "," + std::string(f[dash + 3]);
  return true;
}

// Whether `point` is `path` or a folder above it.
bool Holds(const std::string& point, const std::string& path) {
  // The root needs its own case: the test below would look for a slash right after "/" and refuse
  // "/home".
  if (point == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, point.size(), point) != 0) return false;
  // The prefix must end at a path boundary, so "/mnt/a" does not hold "/mnt/ab".
  return path.size() == point.size() || path[point.size()] == '/';
}

}  // namespace

// A file longer than `limit` is cut to it and still returns true. After a read error, `out` keeps
// what came before.
bool ReadSmallFile(const std::string& path, std::string& out, size_t limit) {
  out.clear();
  int fd = sys::Open(path.c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  char buf[4096];
  int err = 0;
  while (out.size() < limit) {
    ssize_t n = sys::Read(fd, buf, sizeof buf);
    if (n < 0) err = errno;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  // The read's error is the one to tell, whatever the close does to errno.
  sys::Close(fd);
  if (out.size() > limit) out.resize(limit);
  if (err != 0) errno = err;
  return err == 0;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return sys::Stat(path.c_str(), &st) == 0;
}

// Compares whole items between commas: "ro" is not found in "rw,errors=remount-ro".
bool HasOption(const std::string& options, const std::string& option) {
  size_t at = 0;
  while (at <= options.size()) {
    size_t end = options.find(',', at);
    if (end == std::string::npos) end = options.size();
    if (options.compare(at, end - at, option) == 0 && end - at == option.size()) return true;
    at = end + 1;
  }
  return false;
}

// Several mounts can share one device, so among the entries with the path's device the longest
// point holding it wins: for "/srv/data/x", "/srv" scores 5 and "/srv/data" 10. Points are
// compared with `path` as text; when none holds it, each scores 0 and the device's last entry is
// taken. `out` changes only on a match.
bool MountOf(const std::string& path, Mount& out) {
  struct stat st;
  if (sys::Stat(path.c_str(), &st) != 0) return false;
  const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  std::string table;
  if (!ReadSmallFile(kMountTable, table)) return false;
  bool found = false;
  size_t best = 0;
  size_t at = 0;
  while (at < table.size()) {
    size_t end = table.find('\n', at);
    if (end == std::string::npos) end = table.size();
    std::string dev;
    Mount m;
    if (ParseLine(std::string_view(table).substr(at, end - at), dev, m) && dev == device) {
      // A later entry on the same point covers an earlier one.
      size_t length = Holds(m.point, path) ? m.point.size() + 1 : 0;
      if (!found || length >= best) {
        out = m;
        best = length;
        found = true;
      }
    }
    at = end + 1;
  }
  return found;
}

}  // namespace platform
