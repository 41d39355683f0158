// scripts/demo driven as a person would: the stock telnet client in the
// demo's tmux session, keys sent with send-keys, the screens read with
// capture-pane, through a whole callback; then the door's pane and the
// sample BBS's files show what changed, and RETURN in the caller's pane
// closes the demo and takes its folder away. Its own tmux server
// (TMUX_TMPDIR) and a port the system picked keep parallel runs apart.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tests/support/process.h"

namespace {

using test::Result;
using test::TempDir;
using ::testing::HasSubstr;

bool Have(const char* program) {
  test::Launch l;
  l.argv = {"/bin/sh", "-c", std::string("command -v ") + program};
  return test::Run(l).code == 0;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

class DemoTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Tmux({"kill-server"});
    if (!demo.empty()) test::RemoveTree(demo);
  }

  Result Tmux(std::vector<std::string> args) {
    test::Launch l;
    l.argv = {"/usr/bin/env", "-u", "TMUX", "TMUX_TMPDIR=" + sockets.path(), "tmux"};
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    return test::Run(l);
  }
  std::string Screen(const std::string& pane, bool escapes = false) {
    std::vector<std::string> args = {"capture-pane", "-p", "-J", "-t", pane};
    if (escapes) args.insert(args.begin() + 1, "-e");
    return Tmux(args).output;
  }
  // Polls until the state is there, for at most `seconds`.
  template <typename State>
  static bool Until(State there, int seconds = 40) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (there()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  bool WaitFor(const std::string& pane, const std::string& text) {
    return Until([&] { return Screen(pane).find(text) != std::string::npos; });
  }
  void Keys(const std::string& pane, std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"send-keys", "-t", pane});
    ASSERT_EQ(Tmux(keys).code, 0);
  }

  TempDir sockets;
  std::string demo;
};

TEST_F(DemoTest, ACallerIsValidatedThroughTheStockTelnetClient) {
  if (!Have("tmux") || !Have("telnet"))
    GTEST_SKIP() << "tmux or telnet is not installed (scripts/test as root installs them)";
  test::Launch l;
  l.argv = {"/usr/bin/env",
            "-u",
            "TMUX",
            "TMUX_TMPDIR=" + sockets.path(),
            "TELVER_DEMO_BIN=" TELVER_BIN_DIR,
            "DEMO_PORT=" + std::to_string(FreePort()),
            TELVER_SOURCE_DIR "/scripts/demo"};
  Result started = test::Run(l);
  ASSERT_EQ(started.code, 0) << started.output;
  EXPECT_THAT(started.output, HasSubstr("password SECRET"));
  size_t at = started.output.find("Sample BBS in ");
  ASSERT_NE(at, std::string::npos);
  std::string bbs = started.output.substr(at + 14, started.output.find(';', at) - at - 14);
  demo = bbs.substr(0, bbs.rfind('/'));
  std::vector<uint8_t> ids = test::ReadAll(demo + "/panes");
  std::istringstream panes(std::string(ids.begin(), ids.end()));
  std::string door, caller;
  panes >> door >> caller;
  ASSERT_FALSE(caller.empty());

  ASSERT_TRUE(WaitFor(caller, "Press [RETURN]")) << Screen(caller);
  // The introduction in ANSI colours, as the caller's terminal shows it.
  std::string intro = Screen(caller, true);
  EXPECT_THAT(intro, HasSubstr("Welcome to the "));
  EXPECT_THAT(intro, HasSubstr("callback verifier"));
  EXPECT_THAT(intro, HasSubstr("\x1b["));
  EXPECT_THAT(Screen(door), HasSubstr("Welcome to the callback verifier")) << "the sysop sees the same screen";

  Keys(caller, {"Enter"});
  ASSERT_TRUE(WaitFor(caller, "call you back at this number: 012-345-6789")) << Screen(caller);
  Keys(caller, {"Enter"});
  ASSERT_TRUE(WaitFor(caller, "Choose (1-3)")) << Screen(caller);
  EXPECT_THAT(Screen(caller), HasSubstr("(1)  1-012-345-6789"));
  Keys(caller, {"1"});
  ASSERT_TRUE(WaitFor(caller, "The BBS is about to call you back")) << Screen(caller);
  // RETURN once the menu under the note shows: the door purges its input
  // as it draws the menu, and a key typed at the note alone may be lost.
  ASSERT_TRUE(WaitFor(caller, "Continue  Quit")) << Screen(caller);
  Keys(caller, {"Enter"});
  // The modem's own line, not the word in the call note.
  ASSERT_TRUE(WaitFor(caller, "\nRING\n")) << Screen(caller);
  EXPECT_THAT(Screen(caller), HasSubstr("NO CARRIER"));
  Keys(caller, {"ATA", "Enter"});
  ASSERT_TRUE(WaitFor(caller, "Please enter your Password:")) << Screen(caller);
  EXPECT_THAT(Screen(caller), HasSubstr("CONNECT 14400/ARQ"));
  Keys(caller, {"SECRET", "Enter"});
  ASSERT_TRUE(WaitFor(caller, "Connection closed by foreign host.")) << Screen(caller);
  EXPECT_THAT(Screen(caller), HasSubstr("Your number is verified"));

  // The door's pane: the real exit code and what changed.
  ASSERT_TRUE(WaitFor(door, "RETURN closes the demo and removes " + demo + ".")) << Screen(door);
  std::string end = Screen(door);
  EXPECT_THAT(end, HasSubstr("telver ended with exit code 0."));
  EXPECT_THAT(end, HasSubstr(" - JANE ROE VALIDATED at 012-345-6789"));
  EXPECT_THAT(end, HasSubstr("--- exclude.cfg:\n10123456789\n"));
  EXPECT_THAT(end, HasSubstr("message access: 10"));
  EXPECT_THAT(end, HasSubstr("message access: 20"));
  EXPECT_EQ(test::ReadAll(demo + "/exit-code"), std::vector<uint8_t>({'0', '\n'}));

  std::vector<uint8_t> exclude = test::ReadAll(bbs + "/exclude.cfg");
  EXPECT_EQ(std::string(exclude.begin(), exclude.end()), "10123456789\r\n");
  std::vector<uint8_t> log = test::ReadAll(bbs + "/telver.log");
  std::string logText(log.begin(), log.end());
  EXPECT_THAT(logText, HasSubstr(" - JANE ROE entered TELVER\r\n"));
  EXPECT_THAT(logText, HasSubstr(" - JANE ROE VALIDATED at 012-345-6789\r\n"));
  test::Launch show;
  show.argv = {TELVER_BIN_DIR "/show-user", bbs, "1"};
  Result after = test::Run(show);
  EXPECT_THAT(after.output, HasSubstr("message access: 20"));
  EXPECT_THAT(after.output, HasSubstr("call limit:     25"));

  // The newcomer is still in the caller's pane: RETURN there closes it all.
  ASSERT_TRUE(WaitFor(caller, "RETURN closes the demo.")) << Screen(caller);
  Keys(caller, {"Enter"});
  EXPECT_TRUE(Until([&] { return Tmux({"has-session"}).code != 0; })) << "the demo's session is still there";
  EXPECT_TRUE(Until([&] { return access(demo.c_str(), F_OK) != 0; })) << demo << " is still there";
}

}  // namespace
