// The file system a data folder is on, named from the mount table, and the
// mount settings that decide whether nodes on several machines keep each
// other's changes: a GlusterFS mount needs its client caches off, an NFS or
// SMB mount must carry its byte-range locks to the server, and a
// replicated GlusterFS volume needs a quorum so that the two sides of a
// split never both take writes. These are the settings the README's part
// on several machines names; telver-check reports them.
#pragma once

#include <cstdlib>
#include <map>
#include <sstream>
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

// "server:/volume" or "server:volume": the volume.
inline std::string GlusterVolumeOf(const platform::Mount& m) {
  size_t slash = m.source.rfind('/');
  return m.source.substr(slash == std::string::npos ? m.source.find(':') + 1 : slash + 1);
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
  const std::string volume = GlusterVolumeOf(m);
  const std::string graph = m.point + "/.meta/graphs/active/";
  if (volume.empty() || !platform::PathExists(graph)) return;
  std::vector<std::string> on;
  for (const auto& c : kCaches)
    if (platform::PathExists(graph + volume + "-" + c.translator)) on.push_back(std::string("performance.") + c.option);
  if (!on.empty())
    warnings.push_back("the GlusterFS volume " + volume + " has client caches on (" + Joined(on) + ")" + lost +
                       "; set each off with: gluster volume set " + volume + " OPTION off");
}

// How the volume keeps its copies, from the client's volume graph in the
// mount's .meta: a replicate translator, its bricks, its arbiter and its
// client quorum. What the sysop reads after the mount's description.
inline std::string CheckGlusterReplication(const platform::Mount& m, bool severalNodes,
                                           std::vector<std::string>& warnings) {
  const std::string path = m.point + "/.meta/graphs/active/volfile";
  std::string volfile;
  if (!platform::ReadSmallFile(path, volfile)) return ", replication unknown (" + path + " cannot be read)";
  struct Replicate {
    std::map<std::string, std::string> options;
    int bricks = 0;
  };
  std::vector<Replicate> sets;
  std::istringstream lines(volfile);
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word, key, value;
    words >> word;
    if (word == "type") {
      words >> value;
      inside = value == "cluster/replicate";
      if (inside) sets.emplace_back();
    } else if (word == "end-volume") {
      inside = false;
    } else if (inside && word == "option" && words >> key >> value) {
      sets.back().options[key] = value;
    } else if (inside && word == "subvolumes") {
      while (words >> value) ++sets.back().bricks;
    }
  }
  if (sets.empty()) return ", not replicated: when the machine of a brick fails, the nodes stop";
  const Replicate& r = sets.front();
  auto option = [&](const char* key) {
    auto at = r.options.find(key);
    return at == r.options.end() ? std::string() : at->second;
  };
  // An arbiter brick is one of the subvolumes; a thin arbiter stands
  // outside them and decides for the two copies.
  const bool thin = !option("thin-arbiter").empty();
  const bool arbiter = thin || option("arbiter-count") == "1";
  // Without a setting, GlusterFS takes quorum "auto" for three bricks or more.
  std::string quorum = thin ? "thin-arbiter" : option("quorum-type");
  if (quorum.empty()) quorum = r.bricks > 2 ? "auto" : "none";
  int count = 0;
  if (quorum == "fixed") count = std::atoi(option("quorum-count").c_str());
  // A quorum of half the bricks or fewer lets both halves of a split write.
  const bool hasQuorum = thin || quorum == "auto" || (quorum == "fixed" && 2 * count > r.bricks);
  const std::string volume = GlusterVolumeOf(m);
  const int copies = r.bricks - (arbiter && !thin ? 1 : 0);
  std::string described = ", replicated (" + (sets.size() > 1 ? std::to_string(sets.size()) + " sets of " : "") +
                          std::to_string(copies) + " copies";
  if (thin) {
    described += " and a thin arbiter";
  } else {
    if (arbiter) described += " and an arbiter";
    described +=
        hasQuorum ? ", client quorum " + quorum + (count > 0 ? " " + std::to_string(count) : "") : ", no client quorum";
  }
  described += ")";
  if (!severalNodes) return described;
  const std::string split =
      "when its machines lose sight of each other, nodes on both sides write and the copies part for good, "
      "losing records";
  if (r.bricks == 2 && !arbiter)
    warnings.push_back("the GlusterFS volume " + volume +
                       " is replica 2 without an arbiter: with client quorum it stops taking writes when the first "
                       "brick's machine fails, and without it " +
                       split + "; add an arbiter brick with: gluster volume add-brick " + volume +
                       " replica 3 arbiter 1 SERVER:BRICK");
  if (!hasQuorum)
    warnings.push_back("the GlusterFS volume " + volume + " has no client quorum (cluster.quorum-type " + quorum +
                       (quorum == "fixed" ? ", cluster.quorum-count " + std::to_string(count) : "") + "): " + split +
                       "; set it with: gluster volume set " + volume + " cluster.quorum-type auto");
  return described;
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
    const std::string copies = datafs::CheckGlusterReplication(m, severalNodes, w);
    out.described = out.kind + where + copies;
    return true;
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
