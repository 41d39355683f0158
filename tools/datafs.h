// The file system a data folder is on, named from the mount table, and the
// mount settings that decide whether nodes on several machines keep each
// other's changes: a GlusterFS mount needs its client caches off, an NFS or
// SMB mount must carry its byte-range locks to the server, and a
// replicated GlusterFS volume needs a quorum so that the two sides of a
// split never both take writes. These are the settings the README's part
// on several machines names; telver-check reports them.
#pragma once

#include <string>
#include <vector>

namespace tools {

struct DataFileSystem {
  std::string kind;       // "local", "NFS", "SMB", "GlusterFS", "FUSE", or the type of any other
  std::string described;  // for the sysop: the kind, the type, what is mounted where
  std::vector<std::string> warnings;
};

// What holds `folder` (an absolute path); false when the mount table does
// not say. `severalNodes`: the warnings matter only when nodes share it.
bool LookAtDataFileSystem(const std::string& folder, bool severalNodes, DataFileSystem& out);

// Nodes validate one line once only where they share one exclude.cfg. A
// list on this machine's own disk while the data folder is shared is seen
// by this machine's nodes alone: a node on another machine validates the
// line again. The warning, or empty. `list` is the door's exclude.cfg (a
// link to the one list counts where its file is), `doorFolder` the folder
// looked at when it is missing.
std::string ListOfItsOwn(const std::string& list, const std::string& doorFolder, const DataFileSystem& data);

}  // namespace tools
