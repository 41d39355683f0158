// The mount table as the kernel gives it in /proc/self/mountinfo, and small
// files that the kernel or a file system makes up on reading (such a file
// reports no size, so it is read to its end). Both go through the
// system-call table, so tests hand in a mount table of their own.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

struct Mount {
  std::string point;    // where it is mounted
  std::string type;     // "ext4", "nfs4", "cifs", "fuse.glusterfs"
  std::string source;   // "server:/export", "//server/share", "host:/volume"
  std::string options;  // the mount's options, then the file system's, comma-separated
};

// The mount that holds `path`: among the entries of the device the path is
// on, the one whose mount point is the longest leading part of the path
// (the last listed when none is). False when the path or the table cannot
// be read, or the table names no mount of that device.
bool MountOf(const std::string& path, Mount& out);

// Whether `options` (comma-separated) holds `option` whole, as "nolock" or
// "local_lock=all".
bool HasOption(const std::string& options, const std::string& option);

// The file whole, at most `limit` bytes; false, with errno telling why,
// when it cannot be opened or read.
bool ReadSmallFile(const std::string& path, std::string& out, size_t limit = 1 << 20);

// Whether anything (a file, a folder) is at `path`.
bool PathExists(const std::string& path);

}  // namespace platform
