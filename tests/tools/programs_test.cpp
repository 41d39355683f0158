// --help and --version as the only argument of every program: a short usage
// and the one version, exit code 0, before anything starts; with any other
// argument beside them they keep their meaning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace {

using test::Result;
using ::testing::HasSubstr;
using ::testing::StartsWith;

Result RunIn(const std::string& cwd, std::vector<std::string> argv) {
  test::Launch l;
  l.argv = std::move(argv);
  l.cwd = cwd;
  return test::Run(l);
}

TEST(ProgramsTest, HelpAndVersionAsTheOnlyArgument) {
  test::TempDir dir;
  for (const char* program : {"telver", "telreset", "make-sample-bbs", "show-user", "telver-check"}) {
    SCOPED_TRACE(program);
    Result version = RunIn(dir.path(), {test::BinPath(program), "--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.output, std::string(program) + " " TELVER_VERSION "\n");
    Result help = RunIn(dir.path(), {test::BinPath(program), "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_THAT(help.output, StartsWith(std::string(program) + " " TELVER_VERSION "\nusage: " + program));
  }
  // Nothing started: no log, no sample.
  EXPECT_EQ(access((dir / "telver.log").c_str(), F_OK), -1);
  EXPECT_EQ(access((dir / "--help").c_str(), F_OK), -1);
}

TEST(ProgramsTest, OtherArgumentsKeepTheirMeaning) {
  test::TempDir dir;
  ASSERT_EQ(test::MakeSample(dir.path()).code, 0);
  // "--version" followed by another argument is telver's CONFIG.SL2 folder.
  Result door = RunIn(dir.path(), {test::BinPath("telver"), "--version", "x"});
  EXPECT_EQ(door.code, 2);
  EXPECT_THAT(door.output, HasSubstr("Unable to open CONFIG.SL2"));
  Result tool = RunIn(dir.path(), {test::BinPath("make-sample-bbs"), dir.path(), "--help"});
  EXPECT_EQ(tool.code, 1);
  EXPECT_THAT(tool.output, HasSubstr("unknown option --help"));
}

}  // namespace
