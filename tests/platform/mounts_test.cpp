// The mount table read through the system-call table: the entry that holds
// a path, found by its device and the longest mount point above it.
#include "platform/mounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "tests/platform/temp_dir.h"
#include "tests/support/mount_table.h"

namespace {

TEST(MountsTest, TheDevicesEntryWithTheLongestMountPointAboveThePathHoldsIt) {
  test::TempDir dir;
  const std::string bbs = dir.File("my bbs");
  ASSERT_EQ(::mkdir(bbs.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((bbs + "/data").c_str(), 0755), 0);
  const std::string dev = test::DeviceOf(bbs);
  std::string escaped = bbs.substr(0, bbs.size() - 4) + "\\040bbs";
  test::ScopedMountTable table(dir.File("mountinfo"), "21 1 " + dev +
                                                          " / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
                                                          "40 21 " +
                                                          dev + " / " + escaped +
                                                          " rw,relatime shared:7 master:2 - fuse.glusterfs vm:/telver "
                                                          "rw,user_id=0,allow_other\n"
                                                          "41 40 0:99 / " +
                                                          escaped +
                                                          "/data/deeper rw - tmpfs tmpfs rw\n"
                                                          "odd line\n");
  platform::Mount m;
  ASSERT_TRUE(platform::MountOf(bbs + "/data/", m));
  EXPECT_EQ(m.point, bbs);
  EXPECT_EQ(m.type, "fuse.glusterfs");
  EXPECT_EQ(m.source, "vm:/telver");
  EXPECT_EQ(m.options, "rw,relatime,rw,user_id=0,allow_other");
  ASSERT_TRUE(platform::MountOf(dir.Path(), m));
  EXPECT_EQ(m.point, "/");
}

TEST(MountsTest, NoEntryForTheDeviceOrNoTableSaysNothing) {
  test::TempDir dir;
  {
    test::ScopedMountTable table(dir.File("mountinfo"), "21 1 0:999 / / rw - ext4 /dev/vda rw\n");
    platform::Mount m;
    EXPECT_FALSE(platform::MountOf(dir.Path(), m));
    EXPECT_FALSE(platform::MountOf(dir.File("missing"), m));
  }
  test::ScopedMountTable none(dir.File("no such table/mountinfo"), "");
  platform::Mount m;
  EXPECT_FALSE(platform::MountOf(dir.Path(), m));
}

TEST(MountsTest, OptionsAreMatchedWhole) {
  const struct {
    const char* options;
    const char* option;
    bool has;
  } cases[] = {
      {"rw,nolock,proto=tcp", "nolock", true},
      {"nolock", "nolock", true},
      {"rw,nolockd", "nolock", false},
      {"rw,local_lock=all", "local_lock=all", true},
      {"rw,local_lock=none", "local_lock=all", false},
      {"", "nobrl", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::HasOption(c.options, c.option), c.has) << c.options;
}

int CloseThatFails(int fd) {
  platform::sys::Defaults().close(fd);
  errno = EBADF;
  return -1;
}

// A read that fails is what the caller hears of, not the close after it.
TEST(MountsTest, AFailedReadKeepsItsErrorThroughTheClose) {
  test::TempDir dir;
  std::ofstream(dir.File("f")) << "text";
  platform::sys::Table t = platform::sys::Defaults();
  t.close = CloseThatFails;
  platform::sys::ScopedTable table(t);
  platform::sys::ScopedFault fault({platform::sys::Call::Read, 1, EIO});
  std::string text;
  errno = 0;
  EXPECT_FALSE(platform::ReadSmallFile(dir.File("f"), text));
  EXPECT_EQ(errno, EIO);
}

}  // namespace
