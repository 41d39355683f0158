// The file system a data folder is on, named from the mount table, and the
// mount settings that decide whether nodes on several machines keep each
// other's changes: a GlusterFS mount needs its client caches off, an NFS or
// SMB mount must carry its byte-range locks to the server. These are the
// settings the README's part on several machines names; telver-check
// reports them.
#pragma once

#include <string>
#include <vector>

#include "platform/mounts.h"

namespace tools {

struct DataFileSystem {
  std::string kind;       // "local", "NFS", "SMB", "GlusterFS", "FUSE", or the type of any other
  std::string described;  // for the sysop: the kind, the type, what is mounted where
  std::vector<std::string> warnings;
};

namespace datafs {

// File systems of this machine's own disks and memory: their byte-range
// locks never reach another machine. Any other type may be a network file
// system whose locks between machines nobody here has tried.
inline bool KnownLocal(const std::string& type) {
  static const char* const kLocal[] = {"ext2", "ext3", "ext4",  "xfs",   "btrfs", "tmpfs",  "ramfs",  "f2fs",
                                       "jfs",  "zfs",  "bcachefs", "nilfs2", "reiserfs", "overlay", "vfat",
                                       "exfat", "ntfs3"};
  for (const char* t : kLocal)
    if (type == t) return true;
  return false;
}

inline std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// The client's own command line, which GlusterFS shows in the mount's
// .meta folder; the mount table does not hold these options.
inline void CheckGlusterMount(const platform::Mount& m, std::vector<std::string>& warnings) {
  static const char* const kMountOptions[] = {"direct-io-mode=enable", "attribute-timeout=0", "entry-timeout=0",
                                              "negative-timeout=0"};
  const std::string wanted = "direct-io-mode=enable,attribute-timeout=0,entry-timeout=0,negative-timeout=0";
  const std::string lost =
      ": its client caches can keep a node from seeing another machine's last write under the header lock, and "
      "the record it writes back then loses that change";
  std::string cmdline;
  if (!platform::ReadSmallFile(m.point + "/.meta/cmdline", cmdline)) {
    warnings.push_back("cannot read " + m.point + "/.meta/cmdline to tell whether the GlusterFS mount was made with " +
                       wanted + "; without them" + lost);
  } else {
    std::vector<std::string> missing;
    for (const char* o : kMountOptions) {
      const std::string token = std::string("--") + o;
      size_t at = cmdline.find(token);
      char after = at == std::string::npos || at + token.size() >= cmdline.size() ? '\0' : cmdline[at + token.size()];
      if (at == std::string::npos || (after != ' ' && after != '"')) missing.push_back(o);
    }
    if (!missing.empty())
      warnings.push_back("the GlusterFS mount " + m.point + " is made without " + Joined(missing) + lost +
                         "; mount it with -o " + wanted);
  }
  // The volume's client caches show as translators of the active graph.
  static const struct {
    const char* option;
    const char* translator;
  } kCaches[] = {{"quick-read", "quick-read"},       {"io-cache", "io-cache"},
                 {"read-ahead", "read-ahead"},       {"stat-prefetch", "md-cache"},
                 {"write-behind", "write-behind"},   {"open-behind", "open-behind"},
                 {"readdir-ahead", "readdir-ahead"}, {"nl-cache", "nl-cache"}};
  size_t slash = m.source.rfind('/');
  const std::string volume = m.source.substr(slash == std::string::npos ? m.source.find(':') + 1 : slash + 1);
  const std::string graph = m.point + "/.meta/graphs/active/";
  if (volume.empty() || !platform::PathExists(graph)) return;
  std::vector<std::string> on;
  for (const auto& c : kCaches)
    if (platform::PathExists(graph + volume + "-" + c.translator)) on.push_back(std::string("performance.") + c.option);
  if (!on.empty())
    warnings.push_back("the GlusterFS volume " + volume + " has client caches on (" + Joined(on) + ")" + lost +
                       "; set each off with: gluster volume set " + volume + " OPTION off");
}

}  // namespace datafs

// What holds `folder` (an absolute path); false when the mount table does
// not say. `severalNodes`: the warnings matter only when nodes share it.
inline bool LookAtDataFileSystem(const std::string& folder, bool severalNodes, DataFileSystem& out) {
  platform::Mount m;
  if (!platform::MountOf(folder, m)) return false;
  const std::string& t = m.type;
  const std::string where = " (" + t + ", " + m.source + " on " + m.point + ")";
  const std::string machines =
      ": its locks hold on this machine only, so nodes on other machines sharing the folder would write over "
      "each other's records; ";
  std::vector<std::string>& w = out.warnings;
  if (t == "nfs" || t == "nfs4") {
    out.kind = "NFS";
    for (const char* local : {"nolock", "local_lock=all", "local_lock=posix"}) {
      if (!severalNodes || !platform::HasOption(m.options, local)) continue;
      w.push_back("the NFS mount " + m.point + " is made with " + local + machines +
                  "mount it without, with NFSv4 or NFSv3 with its lock service");
      break;
    }
  } else if (t == "cifs" || t == "smb3") {
    out.kind = "SMB";
    if (severalNodes && platform::HasOption(m.options, "nobrl"))
      w.push_back("the SMB mount " + m.point + " is made with nobrl" + machines + "mount it without nobrl");
  } else if (t == "fuse.glusterfs") {
    out.kind = "GlusterFS";
    if (severalNodes) datafs::CheckGlusterMount(m, w);
  } else if (datafs::KnownLocal(t)) {
    out.kind = "local";
  } else {
    const bool fuse = t == "fuse" || t == "fuseblk" || t.rfind("fuse.", 0) == 0;
    out.kind = fuse ? "FUSE" : t;
    out.described = (fuse ? "another FUSE file system" : "a file system of type " + t) + where +
                    ", not known here as local, NFS, SMB or GlusterFS";
    if (severalNodes)
      w.push_back("the data folder's file system, " + t + " on " + m.point +
                  ", is not one known here: if machines share it, its byte-range locks between them are untested, "
                  "and without them nodes on different machines write over each other's records");
    return true;
  }
  out.described = (out.kind == "local" ? "a local file system" : out.kind) + where;
  return true;
}

// Nodes validate one line once only where they share one exclude.cfg. A
// list on this machine's own disk while the data folder is shared is seen
// by this machine's nodes alone: a node on another machine validates the
// line again. The warning, or empty. `list` is the door's exclude.cfg (a
// link to the one list counts where its file is), `doorFolder` the folder
// looked at when it is missing.
inline std::string ListOfItsOwn(const std::string& list, const std::string& doorFolder, const DataFileSystem& data) {
  if (data.kind.empty() || data.kind == "local") return "";
  DataFileSystem own;
  if (!LookAtDataFileSystem(list, false, own) && !LookAtDataFileSystem(doorFolder, false, own)) return "";
  if (own.kind != "local") return "";
  return "the door's exclude.cfg is on this machine's own disk (" + own.described + ") while the data folder is on " +
         data.kind + ": nodes on other machines keep lists of their own, so a line validated here can validate "
         "another user there; keep one door folder for all nodes on the shared file system, or make each node's "
         "exclude.cfg a link to one list there";
}

}  // namespace tools
