// scripts/package on this build's programs (without lintian, which has a
// test of its own): what the .deb holds, its control fields, and the
// package installed by dpkg into a scratch root, where the installed checker
// passes the installed sample folder, man renders each installed page, every
// file a page names is there, and a purge leaves nothing behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/support/process.h"

namespace {

using test::Result;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const char* const kPrograms[] = {"telver", "telreset", "make-sample-bbs", "show-user", "telver-check"};
const char* const kPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

Result Exec(std::vector<std::string> argv, std::vector<std::string> env = {}) {
  test::Launch l;
  l.argv = std::move(argv);
  l.env = std::move(env);
  l.env.push_back(kPath);
  return test::Run(l);
}

// The names of the guides in docs/.
std::vector<std::string> Guides() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(TELVER_SOURCE_DIR "/docs"))
    if (e.path().extension() == ".md") names.push_back(e.path().filename().string());
  EXPECT_GE(names.size(), 4u);
  return names;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string bin = TELVER_BIN_DIR;
    std::string build = bin.substr(0, bin.rfind('/'));
    Result r = Exec({TELVER_SOURCE_DIR "/scripts/package", "--no-build", "--no-lintian", "--out", out.path()},
                    {"BUILD_DIR=" + build});
    ASSERT_EQ(r.code, 0) << r.output;
    deb = Trimmed(r.output.substr(r.output.rfind('\n', r.output.size() - 2) + 1));
    ASSERT_THAT(deb, StartsWith(out / "telver_" TELVER_VERSION "_")) << r.output;
  }
  std::string Field(const std::string& name) {
    Result r = Exec({"/usr/bin/dpkg-deb", "--field", deb, name});
    EXPECT_EQ(r.code, 0) << r.output;
    return Trimmed(r.output);
  }
  TempDir out;
  std::string deb;
};

// Every entry with its mode and owner: a file that the install rules gain
// or lose, or that lands in the wrong place, shows here.
TEST_F(PackageTest, HoldsTheProgramsPagesSampleAndDocs) {
  Result r = Exec({"/usr/bin/dpkg-deb", "--contents", deb});
  ASSERT_EQ(r.code, 0) << r.output;
  std::vector<std::string> entries;
  std::vector<std::string> dates;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string mode, owner, size, date, time, path;
    words >> mode >> owner >> size >> date >> time >> path;
    entries.push_back(mode + " " + owner + " " + path);
    dates.push_back(date + " " + time);
  }
  std::vector<std::string> expected;
  for (const char* dir :
       {"./", "./usr/", "./usr/bin/", "./usr/share/", "./usr/share/doc/", "./usr/share/doc/telver/",
        "./usr/share/lintian/", "./usr/share/lintian/overrides/", "./usr/share/man/", "./usr/share/man/man1/",
        "./usr/share/man/man5/", "./usr/share/telver/", "./usr/share/telver/sample/"}) {
    expected.push_back(std::string("drwxr-xr-x root/root ") + dir);
  }
  for (const char* program : kPrograms) {
    expected.push_back(std::string("-rwxr-xr-x root/root ./usr/bin/") + program);
    expected.push_back(std::string("-rw-r--r-- root/root ./usr/share/man/man1/") + program + ".1.gz");
  }
  for (const char* file :
       {"man/man5/telver.5.gz", "doc/telver/copyright", "doc/telver/changelog.gz", "lintian/overrides/telver",
        "telver/sample/telver.cfg", "telver/sample/exclude.cfg", "telver/sample/intro.txt",
        "telver/sample/callnote.txt", "telver/sample/validate.txt", "telver/sample/header.rip"}) {
    expected.push_back(std::string("-rw-r--r-- root/root ./usr/share/") + file);
  }
  // The guides of docs/, compressed as Debian keeps documentation.
  for (const std::string& guide : Guides()) {
    expected.push_back("-rw-r--r-- root/root ./usr/share/doc/telver/" + guide + ".gz");
  }
  EXPECT_THAT(entries, ::testing::UnorderedElementsAreArray(expected)) << r.output;
  // One date on every entry, the release's, whenever the package was made.
  ASSERT_FALSE(dates.empty());
  EXPECT_THAT(dates, ::testing::Each(dates.front())) << r.output;

  EXPECT_EQ(Field("Package"), "telver");
  EXPECT_EQ(Field("Version"), TELVER_VERSION);
  EXPECT_EQ(Field("Section"), "comm");
  EXPECT_EQ(Field("Priority"), "optional");
  EXPECT_THAT(Field("Maintainer"), ::testing::MatchesRegex(".+ <.+@.+>"));
  // From dpkg-shlibdeps: the C and C++ run times the programs link.
  EXPECT_THAT(Field("Depends"), HasSubstr("libc6 (>= "));
  EXPECT_THAT(Field("Depends"), HasSubstr("libstdc++6 (>= "));
}

// dpkg itself unpacks the package under a root of its own (the scratch root
// has no libc6 package, hence --force-depends); the programs run from there.
TEST_F(PackageTest, InstalledIntoAScratchRootItWorksAndPurgesClean) {
  if (geteuid() != 0) GTEST_SKIP() << "dpkg --root installs as root only: run scripts/test as root";
  TempDir root;
  for (const char* dir : {"/var", "/var/lib", "/var/lib/dpkg", "/var/lib/dpkg/info", "/var/lib/dpkg/updates"}) {
    ASSERT_EQ(mkdir((root.path() + dir).c_str(), 0755), 0) << dir;
  }
  ASSERT_TRUE(test::WriteAll(root / "var/lib/dpkg/status", {}));
  std::vector<std::string> dpkg = {"/usr/bin/dpkg", "--root=" + root.path(), "--log=/dev/null"};
  auto Dpkg = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = dpkg;
    argv.insert(argv.end(), args.begin(), args.end());
    return Exec(argv);
  };
  Result installed = Dpkg({"--force-depends", "--install", deb});
  ASSERT_EQ(installed.code, 0) << installed.output;

  for (const char* program : kPrograms) {
    Result version = Exec({root / "usr/bin/" + program, "--version"});
    EXPECT_EQ(version.output, std::string(program) + " " TELVER_VERSION "\n");
  }
  TempDir node;
  ASSERT_EQ(Exec({root / "usr/bin/make-sample-bbs", node / "bbs"}).code, 0);
  Result check = Exec({root / "usr/bin/telver-check", root / "usr/share/telver/sample", node / "bbs"});
  EXPECT_EQ(check.code, 0) << check.output;
  EXPECT_THAT(check.output, HasSubstr("No problems found."));

  std::vector<std::string> pages;
  for (const char* program : kPrograms) pages.push_back(std::string("man1/") + program + ".1.gz");
  pages.push_back("man5/telver.5.gz");
  int named = 0;
  for (const std::string& name : pages) {
    SCOPED_TRACE(name);
    Result r = Exec({"/usr/bin/man", "--warnings", "-l", root / "usr/share/man/" + name},
                    {"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat"});
    EXPECT_EQ(r.code, 0) << r.output;
    std::string program = name.substr(5, name.find('.') - 5);
    EXPECT_THAT(r.output, HasSubstr(program + " - "));
    EXPECT_THAT(r.output, HasSubstr("telver " TELVER_VERSION));
    // troff's own warnings; a page may speak of warnings itself.
    EXPECT_THAT(r.output, Not(HasSubstr(": warning")));
    // Every file of the package that a page names is there.
    static const std::regex kNamed(R"((/usr/share/[a-z/]*telver([-a-z./]*[a-z])?)|([-a-z]+\.md\.gz))");
    for (std::sregex_iterator m(r.output.begin(), r.output.end(), kNamed), end; m != end; ++m) {
      std::string path = (*m)[1].matched ? (*m)[1].str() : "/usr/share/doc/telver/" + (*m)[3].str();
      EXPECT_EQ(access((root.path() + path).c_str(), R_OK), 0) << name << " names " << path;
      ++named;
    }
  }
  // telver(1) names the guides, telver(5) the sample folder.
  EXPECT_GE(named, static_cast<int>(Guides().size()) + 1);

  Result purged = Dpkg({"--purge", "telver"});
  ASSERT_EQ(purged.code, 0) << purged.output;
  Result left = Exec({"/usr/bin/find", root.path(), "-mindepth", "1", "-not", "-path", root / "var*"});
  EXPECT_EQ(left.output, "");
}

}  // namespace
