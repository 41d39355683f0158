// cmake --install under a temporary prefix: the programs and tools in bin,
// the manual pages in share/man/man1 and man5 rendered by man, the guides in
// share/doc/telver, and the sample door folder, which together with a
// sample BBS passes the installed checker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/process.h"

namespace {

using test::Result;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

const char* const kPrograms[] = {"telver", "telreset", "make-sample-bbs", "show-user", "telver-check"};

Result Exec(std::vector<std::string> argv, std::vector<std::string> env = {}, std::string cwd = {}) {
  test::Launch l;
  l.argv = std::move(argv);
  l.env = std::move(env);
  l.cwd = std::move(cwd);
  return test::Run(l);
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string bin = TELVER_BIN_DIR;
    std::string build = bin.substr(0, bin.rfind('/'));
    Result r = Exec({"/usr/bin/env", "cmake", "--install", build, "--prefix", prefix.path()});
    ASSERT_EQ(r.code, 0) << r.output;
  }
  TempDir prefix;
};

TEST_F(InstallTest, ProgramsManPagesAndSampleFolder) {
  for (const char* program : kPrograms) {
    std::string path = prefix / "bin/" + program;
    ASSERT_EQ(access(path.c_str(), X_OK), 0) << path;
    Result version = Exec({path, "--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.output, std::string(program) + " " TELVER_VERSION "\n");
  }
  for (const char* name : {"telver.cfg", "exclude.cfg", "intro.txt", "callnote.txt", "validate.txt", "header.rip"}) {
    EXPECT_EQ(access((prefix / "share/telver/sample/" + name).c_str(), R_OK), 0) << name;
  }
  EXPECT_TRUE(test::ReadAll(prefix / "share/telver/sample/exclude.cfg").empty());
  // The guides, where the manual pages name them.
  int guides = 0;
  for (const auto& e : std::filesystem::directory_iterator(TELVER_SOURCE_DIR "/docs")) {
    if (e.path().extension() != ".md") continue;
    ++guides;
    std::string name = e.path().filename().string();
    EXPECT_EQ(test::ReadAll(prefix / "share/doc/telver/" + name), test::ReadAll(e.path().string())) << name;
  }
  EXPECT_GE(guides, 4);
}

TEST_F(InstallTest, ManRendersEachPage) {
  if (access("/usr/bin/man", X_OK) != 0)
    GTEST_SKIP() << "man is not installed (Debian's man-db; scripts/test as root installs it)";
  std::vector<std::string> pages;
  for (const char* program : kPrograms) pages.push_back(std::string("man1/") + program + ".1");
  // The door's files.
  pages.push_back("man5/telver.5");
  for (const std::string& name : pages) {
    SCOPED_TRACE(name);
    std::string page = prefix / "share/man/" + name;
    ASSERT_EQ(access(page.c_str(), R_OK), 0);
    Result r = Exec({"/usr/bin/man", "--warnings", "-l", page}, {"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("NAME"));
    std::string program = name.substr(5, name.rfind('.') - 5);
    EXPECT_THAT(r.output, HasSubstr(program + " - "));
    EXPECT_THAT(r.output, HasSubstr("telver " TELVER_VERSION));
    // troff's own warnings ("troff:<stdin>:12: warning: ..."); a page may
    // speak of warnings itself.
    EXPECT_THAT(r.output, Not(HasSubstr(": warning")));
  }
}

// A new sysop's first steps: the sample door folder copied to a node, a
// sample BBS beside it, the installed checker finds nothing wrong.
TEST_F(InstallTest, InstalledSampleFolderPassesTheChecker) {
  TempDir node;
  ASSERT_EQ(Exec({prefix / "bin/make-sample-bbs", node / "bbs"}).code, 0);
  ASSERT_EQ(mkdir((node / "door").c_str(), 0755), 0);
  for (const char* name : {"telver.cfg", "exclude.cfg", "intro.txt", "callnote.txt", "validate.txt", "header.rip"}) {
    std::vector<uint8_t> bytes = test::ReadAll(prefix / "share/telver/sample/" + name);
    EXPECT_EQ(bytes, test::ReadAll(node / "bbs/" + name)) << name << " is the sample BBS's own";
    ASSERT_TRUE(test::WriteAll(node / "door/" + name, bytes));
  }
  Result r = Exec({prefix / "bin/telver-check", node / "door", "../bbs"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("No problems found."));
}

}  // namespace
