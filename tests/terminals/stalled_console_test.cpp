// A local console that takes no output must not hold up the caller: telver
// runs with its standard output a pipe that the test stops reading once it
// has the line's port, while a long intro screen goes to the caller. The
// caller gets all of it and reaches the prompt, the console shows a mark
// where output was skipped once it is read again, and the caller's hang-up
// still ends the run.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/telver_session.h"

namespace {

constexpr const char* kMark = "[... console output skipped ...]";

TEST(StalledConsoleTest, TheCallersScreensGoOnAndTheMarkShowsOnceTheConsoleIsRead) {
  test::TempDir dir;
  ASSERT_TRUE(test::MakeSampleBbs(dir.Path()));
  // Far more than the pipe and the console's own buffer hold together.
  std::string intro;
  for (int i = 0; intro.size() < 400 * 1024; ++i)
    intro += "intro line " + std::to_string(i) + std::string(60, '.') + "\r\n";
  intro += "END OF INTRO\r\n";
  dir.Write("intro.txt", intro);

  test::TelverSession run;
  ASSERT_TRUE(run.Start(dir.Path()));
  ASSERT_TRUE(run.ConnectCaller()) << run.door.Output();
  // From here on nobody reads the console until the caller is at the prompt.
  ASSERT_TRUE(run.caller.WaitFor("END OF INTRO", 30000)) << run.caller.Received().size();
  ASSERT_TRUE(run.caller.WaitFor("Press [", 30000));

  // The door waits for RETURN: the console drains there, and the gap shows.
  ASSERT_TRUE(run.door.WaitForOutput(kMark, 30000)) << run.door.Output().size();
  const std::string& local = run.door.Output();
  EXPECT_EQ(local.find(kMark), local.rfind(kMark));
  EXPECT_NE(local.find("intro line 0."), std::string::npos);
  EXPECT_EQ(local.find("END OF INTRO"), std::string::npos);

  run.caller.Close();
  EXPECT_EQ(run.door.Wait(), 0);
}

}  // namespace
