// Two nodes' doors at once on one data folder, two users with one number:
// exactly one validates.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/callback_fixture.h"

namespace {

using namespace e2etest;

// Two nodes share the door's folder; two users of one data folder reach
// the upgrade with one number. The check made again under the list's lock
// lets exactly one of them through.
class TwoNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeSampleBbs(data.Path(), {"--ansi", "0", "--nodes", "2"}));
    ASSERT_TRUE(MakeSampleBbs(node2.Path(), {"--ansi", "0", "--config-only", "--data-path", data.Path(), "--nodes", "2",
                                             "--node", "2", "--user", "2"}));
    usersBefore = data.Read("USER.SL2");
  }

  struct Node {
    TelverSession s;
    size_t seen = 0;
    bool Expect(const std::string& text) {
      bool ok = s.caller.WaitFor(text, 30000, seen);
      EXPECT_TRUE(ok) << "waiting for:\n" << text << "\ngot:\n" << s.caller.Received().substr(seen);
      if (ok) seen = s.caller.Received().find(text, seen) + text.size();
      return ok;
    }
  };

  // Up to the call note's menu with the number 012-345-6789, form 1.
  void ToCallNote(Node& n, const std::vector<std::string>& args, bool edit) {
    const std::vector<std::string> env = FastClockEnv();
    ASSERT_FALSE(env.empty()) << "libfaketime (Debian package libfaketime) is needed";
    ASSERT_TRUE(n.s.Start(data.Path(), args, kFastLine, env));
    ASSERT_TRUE(n.s.ConnectCaller()) << n.s.door.Output();
    ASSERT_TRUE(n.Expect("Press [RETURN]"));
    n.s.caller.Type("\r");
    ASSERT_TRUE(n.Expect("(Q)uit: "));
    if (edit) {
      n.s.caller.Type("e");
      ASSERT_TRUE(n.Expect("Enter Phone # (###-###-####): "));
      n.s.caller.Type("0123456789\r");
      ASSERT_TRUE(n.Expect("(Q)uit: "));
    }
    n.s.caller.Type("c");
    ASSERT_TRUE(n.Expect("Choose (1-3): "));
    n.s.caller.Type("1");
    ASSERT_TRUE(n.Expect(kCallNoteMenu));
  }

  // After both runs: one validation, one refusal, the number listed once.
  void ExpectOneValidated(Node& jane, Node& john) {
    EXPECT_EQ(jane.s.door.Wait(), 0);
    EXPECT_EQ(john.s.door.Wait(), 0);
    jane.s.caller.WaitClosed();
    john.s.caller.WaitClosed();
    const std::string log = data.Read("telver.log");
    EXPECT_EQ(Count(log, " VALIDATED at "), 1u) << log;
    EXPECT_EQ(Count(log, " FAILED VALIDATION at 0123456789"), 1u) << log;
    EXPECT_EQ(data.Read("exclude.cfg"), "10123456789\r\n");
    const std::string refusal =
        "Sorry, while we called you this number was used to validate another user,\r\n"
        "so your access has not been changed.\r\n";
    const bool janeWon = log.find("JANE ROE VALIDATED") != std::string::npos;
    Node& lost = janeWon ? john : jane;
    EXPECT_NE(lost.s.caller.Received().find(refusal), std::string::npos) << lost.s.caller.Received();
    // Exactly the winner's record was raised.
    const Bytes before = AsBytes(usersBefore), after = AsBytes(data.Read("USER.SL2"));
    for (int user : {1, 2}) {
      const size_t at = RecordStart(before, user);
      const bool raised = !std::equal(before.begin() + static_cast<long>(at),
                                      before.begin() + static_cast<long>(at + 256),
                                      after.begin() + static_cast<long>(at));
      EXPECT_EQ(raised, (user == 1) == janeWon) << "user " << user;
    }
  }

  TempDir data, node2;
  std::string usersBefore;
};

// Node 1 waits at the call note while node 2 validates the number.
TEST_F(TwoNodesTest, OneHeldAtTheCallNoteWhileTheOtherValidates) {
  Node jane, john;
  ToCallNote(jane, {}, false);
  ToCallNote(john, {node2.Path()}, true);
  john.s.caller.Type("c");
  ASSERT_TRUE(john.Expect(kPrompt));
  john.s.caller.Type("LETMEIN\r");
  ASSERT_TRUE(john.s.caller.WaitClosed());
  ASSERT_NE(data.Read("telver.log").find("JOHN DOE VALIDATED at 012-345-6789"), std::string::npos);
  jane.s.caller.Type("c");
  ASSERT_TRUE(jane.Expect(kPrompt));
  jane.s.caller.Type("SECRET\r");
  ExpectOneValidated(jane, john);
}

// Each node runs the door in a folder of its own, whose exclude.cfg is a
// link to the one list: a line validated on one node is refused on the
// other.
TEST_F(TwoNodesTest, DoorFolderOfItsOwnWithTheListLinked) {
  std::filesystem::remove(node2.File("exclude.cfg"));
  std::filesystem::create_symlink(data.File("exclude.cfg"), node2.File("exclude.cfg"));
  const std::vector<std::string> env = FastClockEnv();
  ASSERT_FALSE(env.empty()) << "libfaketime (Debian package libfaketime) is needed";
  using Steps = std::vector<std::pair<std::string, std::string>>;  // a text shown, the keys typed then
  auto run = [&](const std::string& folder, const Steps& steps) {
    Node n;
    ASSERT_TRUE(n.s.Start(folder, {}, kFastLine, env));
    ASSERT_TRUE(n.s.ConnectCaller()) << n.s.door.Output();
    for (const auto& [shown, keys] : steps) {
      ASSERT_TRUE(n.Expect(shown));
      n.s.caller.Type(keys);
    }
    EXPECT_EQ(n.s.door.Wait(), 0);
  };
  // JANE on node 1, in the data folder's door folder.
  run(data.Path(), {{"Press [RETURN]", "\r"},
                    {"(Q)uit: ", "c"},
                    {"Choose (1-3): ", "1"},
                    {kCallNoteMenu, "c"},
                    {kPrompt, "SECRET\r"}});
  ASSERT_NE(data.Read("telver.log").find("JANE ROE VALIDATED at 012-345-6789"), std::string::npos);
  // JOHN on node 2, in node 2's folder, with JANE's line.
  run(node2.Path(), {{"Press [RETURN]", "\r"},
                     {"(Q)uit: ", "e"},
                     {"Enter Phone # (###-###-####): ", "0123456789\r"},
                     {"(Q)uit: ", "c"},
                     {"Choose (1-3): ", "1"},
                     {"has been excluded from TELVER's", ""},
                     {"Press [RETURN]", "\r"}});
  EXPECT_EQ(data.Read("exclude.cfg"), "10123456789\r\n");
  EXPECT_EQ(Count(node2.Read("telver.log"), "VALIDATED"), 0u) << node2.Read("telver.log");
  const Bytes before = AsBytes(usersBefore), after = AsBytes(data.Read("USER.SL2"));
  const size_t at = RecordStart(before, 2);
  EXPECT_TRUE(std::equal(before.begin() + static_cast<long>(at), before.begin() + static_cast<long>(at + 256),
                         after.begin() + static_cast<long>(at)))
      << "JOHN's record was raised";
}

// Both at the password prompt, both passwords sent at once; again and
// again, so that either may come first.
TEST_F(TwoNodesTest, BothReleasedAtOnce) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove(data.File("telver.log"));
    data.Write("exclude.cfg", "");
    data.Write("USER.SL2", usersBefore);
    Node jane, john;
    ToCallNote(jane, {}, false);
    ToCallNote(john, {node2.Path()}, true);
    jane.s.caller.Type("c");
    john.s.caller.Type("c");
    ASSERT_TRUE(jane.Expect(kPrompt));
    ASSERT_TRUE(john.Expect(kPrompt));
    if (round % 2 == 0) {
      jane.s.caller.Type("SECRET\r");
      john.s.caller.Type("LETMEIN\r");
    } else {
      john.s.caller.Type("LETMEIN\r");
      jane.s.caller.Type("SECRET\r");
    }
    ExpectOneValidated(jane, john);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
