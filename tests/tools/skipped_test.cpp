// scripts/skipped after a real ctest run of real GoogleTest programs: the
// several-machines tests, which skip off GlusterFS, are named with their
// reason and the command that runs them; a test that passed is not named,
// and a later run that skipped nothing prints nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace {

using test::Result;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// ctest in `dir` on a test file of its own, as gtest_discover_tests writes
// one, with the several-machines tests off their shared mounts.
Result CtestThenSkipped(const TempDir& dir, const std::string& tests) {
  EXPECT_TRUE(test::WriteAll(dir / "CTestTestfile.cmake", std::vector<uint8_t>(tests.begin(), tests.end())));
  test::Launch ctest;
  ctest.argv = {"/usr/bin/env", "-u", "TELVER_SHARED_MOUNTS", "ctest"};
  ctest.cwd = dir.path();
  Result ran = test::Run(ctest);
  EXPECT_EQ(ran.code, 0) << ran.output;
  test::Launch skipped;
  skipped.argv = {TELVER_SOURCE_DIR "/scripts/skipped", dir.path()};
  return test::Run(skipped);
}

TEST(SkippedTest, NamesEachSkippedTestWhyAndWhatRunsIt) {
  std::string machines = test::BinPath("several_machines_test");
  if (access(machines.c_str(), X_OK) != 0) GTEST_SKIP() << machines << " is not built (scripts/build builds it)";
  TempDir dir;
  std::string skipping;
  for (const char* name : {"SeveralMachinesTest.LinesAppendedFromBothMountsStayWhole",
                           "SeveralMachinesReplicatedTest.AppendsWithABrickKilledPartWay"}) {
    skipping += std::string("add_test(") + name + " \"" + machines + "\" \"--gtest_filter=" + name + "\")\n" +
                "set_tests_properties(" + name + " PROPERTIES SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")\n";
  }
  const std::string passing = "add_test(passes /bin/true)\n";

  Result r = CtestThenSkipped(dir, skipping + passing);
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.output, HasSubstr("\n2 tests were skipped:\n"
                                  "- SeveralMachinesReplicatedTest.AppendsWithABrickKilledPartWay\n"
                                  "- SeveralMachinesTest.LinesAppendedFromBothMountsStayWhole\n"
                                  "  why: TELVER_SHARED_MOUNTS names no two mounts of one shared folder (A:B); "
                                  "run these with scripts/test-glusterfs"))
      << r.output;
  EXPECT_THAT(r.output, Not(HasSubstr("passes")));

  r = CtestThenSkipped(dir, passing);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "");
}

}  // namespace
