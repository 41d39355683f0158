#include "tools/datafs.h"

#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/mounts.h"

namespace tools {
namespace {

// File systems of this machine's own disks and memory: their byte-range
// locks never reach another machine. Any other type may be a network file
// system whose locks between machines nobody here has tried.
bool KnownLocal(const std::string& type) {
  static const char* const kLocal[] = {"ext2",     "ext3",    "ext4", "xfs",   "btrfs",    "tmpfs",
                                       "ramfs",    "f2fs",    "jfs",  "zfs",   "bcachefs", "nilfs2",
                                       "reiserfs", "overlay", "vfat", "exfat", "ntfs3"};
  for (const char* t : kLocal)
    if (type == t) return true;
  return false;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// "server:/volume" or "server:volume": the volume.
std::string GlusterVolumeOf(const platform::Mount& m) {
  size_t slash = m.source.rfind('/');
  return m.source.substr(slash == std::string::npos ? m.source.find(':') + 1 : slash + 1);
}

// The client's own command line, which GlusterFS shows in the mount's
// .meta folder; the mount table does not hold these options.
void CheckGlusterMount(const platform::Mount& m, std::vector<std::string>& warnings) {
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
  } kCaches[] = {{"quick-read", "quick-read"},       {"io-cache", "io-cache"},         {"read-ahead", "read-ahead"},
                 {"stat-prefetch", "md-cache"},      {"write-behind", "write-behind"}, {"open-behind", "open-behind"},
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

// One replicate translator of a GlusterFS volume graph: its options and
// how many bricks (subvolumes) it keeps copies on.
struct Replicate {
  std::map<std::string, std::string> options;
  int bricks = 0;

  std::string Option(const char* key) const {
    auto at = options.find(key);
    return at == options.end() ? std::string() : at->second;
  }
};

// The replicate translators of a volfile, in their order.
std::vector<Replicate> ReplicateSets(const std::string& volfile) {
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
  return sets;
}

// What a replicate translator's settings come to.
struct Replication {
  int bricks = 0;
  bool thin = false;     // a thin arbiter, outside the subvolumes, decides for the two copies
  bool arbiter = false;  // an arbiter brick, one of the subvolumes, or a thin one
  std::string quorum;    // the client quorum's type
  int count = 0;         // its count, for "fixed"
  bool hasQuorum = false;
  int copies = 0;
};

Replication ReplicationOf(const Replicate& r) {
  Replication out;
  out.bricks = r.bricks;
  out.thin = !r.Option("thin-arbiter").empty();
  out.arbiter = out.thin || r.Option("arbiter-count") == "1";
  // Without a setting, GlusterFS takes quorum "auto" for three bricks or more.
  out.quorum = out.thin ? "thin-arbiter" : r.Option("quorum-type");
  if (out.quorum.empty()) out.quorum = r.bricks > 2 ? "auto" : "none";
  if (out.quorum == "fixed") out.count = std::atoi(r.Option("quorum-count").c_str());
  // A quorum of half the bricks or fewer lets both halves of a split write.
  out.hasQuorum = out.thin || out.quorum == "auto" || (out.quorum == "fixed" && 2 * out.count > r.bricks);
  out.copies = r.bricks - (out.arbiter && !out.thin ? 1 : 0);
  return out;
}

std::string Described(const Replication& r, size_t sets) {
  std::string described = ", replicated (" + (sets > 1 ? std::to_string(sets) + " sets of " : "") +
                          std::to_string(r.copies) + " copies";
  if (r.thin) {
    described += " and a thin arbiter";
  } else {
    if (r.arbiter) described += " and an arbiter";
    described += r.hasQuorum ? ", client quorum " + r.quorum + (r.count > 0 ? " " + std::to_string(r.count) : "")
                             : ", no client quorum";
  }
  return described + ")";
}

// What several nodes risk on the volume `volume` as it keeps its copies.
void ReplicationWarnings(const Replication& r, const std::string& volume, std::vector<std::string>& warnings) {
  const std::string split =
      "when its machines lose sight of each other, nodes on both sides write and the copies part for good, "
      "losing records";
  if (r.bricks == 2 && !r.arbiter)
    warnings.push_back("the GlusterFS volume " + volume +
                       " is replica 2 without an arbiter: with client quorum it stops taking writes when the first "
                       "brick's machine fails, and without it " +
                       split + "; add an arbiter brick with: gluster volume add-brick " + volume +
                       " replica 3 arbiter 1 SERVER:BRICK");
  if (!r.hasQuorum)
    warnings.push_back("the GlusterFS volume " + volume + " has no client quorum (cluster.quorum-type " + r.quorum +
                       (r.quorum == "fixed" ? ", cluster.quorum-count " + std::to_string(r.count) : "") +
                       "): " + split + "; set it with: gluster volume set " + volume + " cluster.quorum-type auto");
}

// How the volume keeps its copies, from the client's volume graph in the
// mount's .meta: a replicate translator, its bricks, its arbiter and its
// client quorum. What the sysop reads after the mount's description.
std::string CheckGlusterReplication(const platform::Mount& m, bool severalNodes, std::vector<std::string>& warnings) {
  const std::string path = m.point + "/.meta/graphs/active/volfile";
  std::string volfile;
  if (!platform::ReadSmallFile(path, volfile)) return ", replication unknown (" + path + " cannot be read)";
  const std::vector<Replicate> sets = ReplicateSets(volfile);
  if (sets.empty()) return ", not replicated: when the machine of a brick fails, the nodes stop";
  const Replication r = ReplicationOf(sets.front());
  if (severalNodes) ReplicationWarnings(r, GlusterVolumeOf(m), warnings);
  return Described(r, sets.size());
}

}  // namespace

bool LookAtDataFileSystem(const std::string& folder, bool severalNodes, DataFileSystem& out) {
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
    if (severalNodes) CheckGlusterMount(m, w);
    const std::string copies = CheckGlusterReplication(m, severalNodes, w);
    out.described = out.kind + where + copies;
    return true;
  } else if (KnownLocal(t)) {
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

std::string ListOfItsOwn(const std::string& list, const std::string& doorFolder, const DataFileSystem& data) {
  if (data.kind.empty() || data.kind == "local") return "";
  DataFileSystem own;
  if (!LookAtDataFileSystem(list, false, own) && !LookAtDataFileSystem(doorFolder, false, own)) return "";
  if (own.kind != "local") return "";
  return "the door's exclude.cfg is on this machine's own disk (" + own.described + ") while the data folder is on " +
         data.kind +
         ": nodes on other machines keep lists of their own, so a line validated here can validate "
         "another user there; keep one door folder for all nodes on the shared file system, or make each node's "
         "exclude.cfg a link to one list there";
}

}  // namespace tools
