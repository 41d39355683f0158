// The data folder's file system as telver-check names it, and its warnings
// where the settings decide whether nodes on several machines keep each
// other's changes, from mount tables of the test's own: a folder stands in
// for each mount point, with the .meta files a GlusterFS mount shows.
#include "tools/datafs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/mount_table.h"
#include "tests/support/process.h"

namespace {

using ::testing::HasSubstr;

// A GlusterFS command line holding the four options the mount warning asks for, so rows that use
// it expect no warning about the mount. MOUNT stands for the case's own temporary folder and is
// filled in by withMount before the text is written or compared.
constexpr const char* kTested =
    "/usr/sbin/glusterfs --direct-io-mode=enable --attribute-timeout=0 --entry-timeout=0 --negative-timeout=0 "
    "--process-name fuse --volfile-server=vm --volfile-id=/telver MOUNT";
// The same command line without those four options. With several nodes, the expected warning lists
// them in the order kTested has them.
constexpr const char* kDefaults =
    "/usr/sbin/glusterfs --process-name fuse --volfile-server=vm --volfile-id=/telver MOUNT";

// One row holds both the input and the expected result. Rows are filled by position, so a new
// field belongs at the end with a default, as volfile and named have; the table's rows stop after
// warnings. The char pointers own nothing, so their text must outlive the loop over the cases.
struct Case {
  const char* type;
  const char* source;
  const char* options;                   // the file system's own, after the mount's "rw,relatime"
  const char* cmdline;                   // GlusterFS's .meta/cmdline; nullptr: no .meta
  std::vector<std::string> translators;  // of the active graph
  // Passed on to LookAtDataFileSystem. With false, even mounts that draw warnings elsewhere, such
  // as NFS with nolock, expect none.
  bool severalNodes;
  const char* kind;
  // The number of warnings must match exactly, so an empty list asserts that there are none.
  std::vector<std::string> warnings;  // a piece of each, in order
  const char* volfile = nullptr;      // the active graph's; nullptr: none
  const char* named = "";             // a piece of the description
};

// A GlusterFS client's volume graph with one replicate translator over
// `bricks` bricks and these options of it.
std::string Graph(int bricks, const std::string& options) {
  std::string graph, subvolumes;
  // Each brick gets a client volume of its own. Its name is also gathered with a leading space, so
  // two bricks give "subvolumes telver-client-0 telver-client-1" further down.
  for (int i = 0; i < bricks; ++i) {
    const std::string client = "telver-client-" + std::to_string(i);
    graph += "volume " + client + "\n    type protocol/client\n    option remote-subvolume /b" + std::to_string(i) +
             "\nend-volume\n \n";
    subvolumes += " " + client;
  }
  // A single brick has no replicate translator: distribute sits straight on the client, and
  // options is ignored.
  if (bricks == 1)
    return graph + "volume telver-dht\n    type cluster/distribute\n    subvolumes" + subvolumes + "\nend-volume\n";
  // The afr-pending-xattr line is there even when options is empty, so Graph(3, "") yields a
  // replicate volume with an option but no quorum setting.
  std::string replicate = "volume telver-replicate-0\n    type cluster/replicate\n    option afr-pending-xattr x\n";
  // Commas separate options: "quorum-type fixed,quorum-count 1" becomes two option lines, and an
  // empty string adds none.
  std::istringstream each(options);
  for (std::string o; std::getline(each, o, ',');) replicate += "    option " + o + "\n";
  return graph + replicate + "    subvolumes" + subvolumes + "\nend-volume\n \nvolume telver-dht\n" +
         "    type cluster/distribute\n    subvolumes telver-replicate-0\nend-volume\n";
}

TEST(DataFsTest, KindAndWarningsFromTheMountTable) {
  const Case cases[] = {
      // clang-format off
      {"ext4", "/dev/vda", "rw,errors=remount-ro", nullptr, {}, true, "local", {}},
      {"nfs4", "srv:/bbs", "rw,vers=4.2,local_lock=none", nullptr, {}, true, "NFS", {}},
      {"nfs", "srv:/bbs", "rw,vers=3,nolock,local_lock=all", nullptr, {}, true, "NFS",
       {"the NFS mount MOUNT is made with nolock: its locks hold on this machine only"}},
      {"nfs", "srv:/bbs", "rw,vers=3,local_lock=posix", nullptr, {}, true, "NFS", {"made with local_lock=posix"}},
      {"nfs", "srv:/bbs", "rw,vers=3,nolock", nullptr, {}, false, "NFS", {}},
      {"cifs", "//srv/bbs", "rw,vers=3.1.1,nobrl", nullptr, {}, true, "SMB",
       {"the SMB mount MOUNT is made with nobrl"}},
      {"cifs", "//srv/bbs", "rw,vers=3.1.1", nullptr, {}, true, "SMB", {}},
      {"fuse.glusterfs", "vm:/telver", "rw,user_id=0", kTested, {"telver-client-0", "telver-io-threads"}, true,
       "GlusterFS", {}},
      {"fuse.glusterfs", "vm:/telver", "rw,user_id=0", kDefaults,
       {"telver-md-cache", "telver-write-behind", "telver-client-0"}, true, "GlusterFS",
       {"made without direct-io-mode=enable, attribute-timeout=0, entry-timeout=0, negative-timeout=0: its client "
        "caches can keep a node from seeing another machine's last write",
        "the GlusterFS volume telver has client caches on (performance.stat-prefetch, performance.write-behind)"}},
      {"fuse.glusterfs", "vm:/telver", "rw,user_id=0", kDefaults, {}, false, "GlusterFS", {}},
      {"fuse.glusterfs", "vm:/telver", "rw,user_id=0", nullptr, {}, true, "GlusterFS",
       {"cannot read MOUNT/.meta/cmdline to tell whether the GlusterFS mount was made with direct-io-mode=enable"}},
      {"xfs", "/dev/vdb", "rw,attr2", nullptr, {}, true, "local", {}},
      {"tmpfs", "tmpfs", "rw,size=100m", nullptr, {}, true, "local", {}},
      // Any other type is named as it is; with several nodes its locks
      // between machines are untested.
      {"fuse.sshfs", "me@srv:/bbs", "rw,user_id=0", nullptr, {}, true, "FUSE",
       {"the data folder's file system, fuse.sshfs on MOUNT, is not one known here"}},
      {"ceph", "10.0.0.1:6789:/", "rw,name=bbs", nullptr, {}, true, "ceph",
       {"the data folder's file system, ceph on MOUNT, is not one known here: if machines share it, its "
        "byte-range locks between them are untested"}},
      {"9p", "bbs", "rw,trans=virtio", nullptr, {}, false, "9p", {}},
      // clang-format on
  };
  // The volume's copies, with the tested mount and no caches on.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // A deque's push_back leaves its existing elements where they are, so every c_str() taken
  // earlier stays valid. In a vector, growth would move the strings and could leave those pointers
  // dangling.
  std::deque<std::string> graphs;  // the cases point into it
  auto gluster = [&](std::string graph, const char* named, std::vector<std::string> warnings,
                     bool severalNodes = true) {
    // The graph is stored first, and the pointer is then taken from graphs.back(), since the
    // parameter has been moved from.
    graphs.push_back(std::move(graph));
    all.push_back({"fuse.glusterfs",
                   "vm:/telver",
                   "rw,user_id=0",
                   kTested,
                   {},
                   severalNodes,
                   "GlusterFS",
                   std::move(warnings),
                   graphs.back().c_str(),
                   named});
  };
  // Left open after the option's name so that each case can add the value it expects, as in
  // "none)" or "fixed, cluster.quorum-count 1)".
  const std::string noQuorum = "has no client quorum (cluster.quorum-type ";
  const std::string replica2 = "the GlusterFS volume telver is replica 2 without an arbiter";
  gluster(Graph(1, ""), ", not replicated: when the machine of a brick fails", {});
  gluster(Graph(3, "quorum-type auto"), ", replicated (3 copies, client quorum auto)", {});
  // With three bricks an unset quorum-type is expected to read as auto; with two bricks, below,
  // the same empty options read as no client quorum.
  gluster(Graph(3, ""), ", replicated (3 copies, client quorum auto)", {});
  // Three bricks with arbiter-count 1 count as two copies and an arbiter, so the replica 2 warning
  // must not appear.
  gluster(Graph(3, "arbiter-count 1"), ", replicated (2 copies and an arbiter, client quorum auto)", {});
  gluster(Graph(2, "thin-arbiter tie:/b"), ", replicated (2 copies and a thin arbiter)", {});
  gluster(Graph(3, "quorum-type none"), ", replicated (3 copies, no client quorum)",
          {noQuorum + "none): when its machines lose sight of each other"});
  // Both warnings apply here, and the replica 2 one comes first. With quorum-type auto, the next
  // case, only that one remains.
  gluster(Graph(2, ""), ", replicated (2 copies, no client quorum)",
          {replica2 + ": with client quorum it stops", noQuorum + "none)"});
  gluster(Graph(2, "quorum-type auto"), ", replicated (2 copies, client quorum auto)", {replica2});
  // A fixed count of 1 out of 3 is treated as no quorum and is warned about; a count of 2 out of
  // 3, next, is accepted.
  gluster(Graph(3, "quorum-type fixed,quorum-count 1"), "no client quorum",
          {noQuorum + "fixed, cluster.quorum-count 1)"});
  gluster(Graph(3, "quorum-type fixed,quorum-count 2"), "client quorum fixed 2)", {});
  // The description still reports the missing quorum when only one node runs; just the warnings go
  // away.
  gluster(Graph(2, ""), ", replicated (2 copies, no client quorum)", {}, false);
  // The command line can be read but there is no volfile: replication is described as unknown, and
  // that alone gives no warning.
  all.push_back({"fuse.glusterfs",
                 "vm:/telver",
                 "rw,user_id=0",
                 kTested,
                 {},
                 true,
                 "GlusterFS",
                 {},
                 nullptr,
                 ", replication unknown (MOUNT/.meta/graphs/active/volfile"});
  for (const Case& c : all) {
    SCOPED_TRACE(std::string(c.type) + " " + c.options + (c.cmdline ? c.cmdline : "") + (c.volfile ? c.volfile : ""));
    // A new folder for each case, so no .meta files are left over from the case before.
    test::TempDir dir;
    const std::string mount = dir.File("mnt");
    std::filesystem::create_directories(mount + "/data");
    auto withMount = [&](std::string text) {
      // The search starts again from the beginning after each replacement, so the mount path must
      // not itself contain MOUNT, or the loop would not end.
      for (size_t at; (at = text.find("MOUNT")) != std::string::npos;) text.replace(at, 5, mount);
      return text;
    };
    // Translators and volfile are written only along with a command line; a row whose cmdline is
    // nullptr gets no .meta at all, whatever else it sets.
    if (c.cmdline != nullptr) {
      std::filesystem::create_directories(mount + "/.meta/graphs/active");
      // The unnamed stream is closed at the end of the statement, so the file is complete before
      // it is read below.
      std::ofstream(mount + "/.meta/cmdline")
          << withMount(std::string("{\n  \"Cmdlinestr\": \"") + c.cmdline + "\"\n}");
      // Each active translator shows as a folder named after the volume and the translator. For
      // telver-write-behind the expected warning names performance.write-behind, while
      // telver-client-0 and telver-io-threads draw none.
      for (const std::string& t : c.translators) std::filesystem::create_directory(mount + "/.meta/graphs/active/" + t);
      if (c.volfile != nullptr) std::ofstream(mount + "/.meta/graphs/active/volfile") << c.volfile;
    }
    const std::string dev = test::DeviceOf(mount);
    // Two mountinfo entries: the root as ext4, and below it the case's mount. Both carry the same
    // real device, so the mount point has to tell them apart.
    test::ScopedMountTable table(dir.File("mountinfo"), "21 1 " + dev +
                                                            " / / rw - ext4 /dev/vda rw\n"
                                                            "40 21 " +
                                                            dev + " / " + mount + " rw,relatime - " + c.type + " " +
                                                            c.source + " " + c.options + "\n");
    tools::DataFileSystem fs;
    // The folder asked about lies below the mount point, so its mount has to be found from a
    // longer path with a trailing slash.
    ASSERT_TRUE(tools::LookAtDataFileSystem(mount + "/data/", c.severalNodes, fs));
    EXPECT_EQ(fs.kind, c.kind);
    EXPECT_THAT(fs.described, HasSubstr(std::string(c.type) + ", " + c.source + " on " + mount));
    // An empty named matches any description, so rows without one check nothing here.
    EXPECT_THAT(fs.described, HasSubstr(withMount(c.named)));
    // An ASSERT, because the loop below indexes fs.warnings by the expected count.
    ASSERT_EQ(fs.warnings.size(), c.warnings.size()) << ::testing::PrintToString(fs.warnings);
    for (size_t i = 0; i < c.warnings.size(); ++i) EXPECT_THAT(fs.warnings[i], HasSubstr(withMount(c.warnings[i])));
  }
}

// With a shared data folder every node must check and append one list: a
// door folder on this machine's own disk keeps one of its own.
TEST(DataFsTest, ListOnThisMachinesOwnDiskBesideASharedDataFolder) {
  test::TempDir dir;
  const std::string mount = dir.File("mnt");
  std::filesystem::create_directories(mount + "/data");
  std::filesystem::create_directories(mount + "/door");
  std::filesystem::create_directories(dir.File("door"));
  // Both lists exist and are empty, so the cases differ only in the file system's type and in
  // where the door folder lies.
  std::ofstream(mount + "/door/exclude.cfg") << "";
  std::ofstream(dir.File("door/exclude.cfg")) << "";
  const std::string dev = test::DeviceOf(mount);
  // A warning is due only when the data folder is on a shared type and the door folder is outside
  // that mount, where the ext4 root entry covers it. With the data folder on ext4 too, a separate
  // list is no problem.
  const struct {
    const char* type;
    std::string door;
    bool warned;
  } cases[] = {
      {"nfs4", dir.File("door/"), true},
      {"nfs4", mount + "/door/", false},
      {"fuse.glusterfs", dir.File("door/"), true},
      {"ext4", dir.File("door/"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.door);
    // The test's folders are all on one device, told apart by their mount
    // points. (A link to the one list is known by its list's device, which
    // one device cannot show.)
    test::ScopedMountTable table(dir.File("mountinfo"), "21 1 " + dev +
                                                            " / / rw - ext4 /dev/vda rw\n"
                                                            "40 21 " +
                                                            dev + " / " + mount + " rw,relatime - " + c.type +
                                                            " srv:/bbs rw\n");
    tools::DataFileSystem data;
    ASSERT_TRUE(tools::LookAtDataFileSystem(mount + "/data/", true, data));
    // Needs data as filled in by the look above. An empty string means there is nothing to warn
    // about.
    const std::string w = tools::ListOfItsOwn(c.door + "exclude.cfg", c.door, data);
    EXPECT_EQ(!w.empty(), c.warned) << w;
    if (c.warned) {
      EXPECT_THAT(w, HasSubstr("the door's exclude.cfg is on this machine's own disk"));
    }
  }
}

}  // namespace
