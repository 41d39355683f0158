// telver as a real process on a modem behind an RFC 2217 server of another
// project's making (python3-serial's PortManager, tests/support/
// rfc2217_modem.py): the BBS's modem with its DCD and DTR, the phone line
// and the caller's modem are scripted there, and the caller is a plain
// connection to the caller's side. The door runs on the real clock, as the
// server's modem does: each run takes some ten seconds, and each is a test
// of its own so that ctest runs them side by side.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/serial_servers.h"
#include "tests/support/telver_session.h"

namespace {

constexpr char kCallNoteMenu[] = "(C)ontinue or (Q)uit: ";
constexpr char kPrompt[] = "Please enter your Password: ";
const std::vector<std::string> kValidated{"JANE ROE entered TELVER", "JANE ROE VALIDATED at 012-345-6789"};
const std::vector<std::string> kFailed{"JANE ROE entered TELVER", "JANE ROE FAILED VALIDATION at 0123456789"};

class Rfc2217CallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HavePySerial()) GTEST_SKIP() << "python3-serial (Debian's) is needed";
    ASSERT_TRUE(test::MakeSampleBbs(dir.Path(), {"--ansi", "0"}));
    usersBefore = dir.Read("USER.SL2");
  }
  // The server with its modem (options of rfc2217_modem.py), the caller
  // on the first call, and the door.
  void Start(std::vector<std::string> options) {
    options.insert(options.begin(), {"--modem", "hayes", "--first-call"});
    ASSERT_TRUE(server.Start(options));
    ASSERT_TRUE(caller.Connect(server.CallerPort()));
    ASSERT_TRUE(door.Start(test::BinPath("telver"), {dir.Path()}, dir.Path(), {"HOSTCOMM=" + server.HostComm()}));
  }
  void Expect(const std::string& text, int ms = 60000) {
    ASSERT_TRUE(caller.WaitFor(text, ms, seen)) << "waiting for:\n"
                                                << text << "\ngot:\n"
                                                << caller.Received() << "\nconsole:\n"
                                                << door.Output() << "\nserver:\n"
                                                << server.Events();
    seen = caller.Received().find(text, seen) + text.size();
  }
  void ToTheDial() {
    Expect("Press [RETURN]");
    caller.TypeRaw("\r");
    Expect("(C)ontinue, (E)dit #, (Q)uit: ");
    caller.TypeRaw("c");
    Expect("Choose (1-3): ");
    caller.TypeRaw("1");
    Expect(kCallNoteMenu);
    caller.TypeRaw("c");
  }
  void AnswerAndLogIn() {
    Expect("RING");
    caller.TypeRaw("ATA\r");
    Expect("CONNECT 2400\r\n");
    Expect(kPrompt);
    caller.TypeRaw("SECRET\r");
  }
  void ExpectUnchanged() {
    EXPECT_EQ(dir.Read("USER.SL2"), usersBefore);
    EXPECT_EQ(dir.Read("exclude.cfg"), "");
  }

  test::TempDir dir;
  std::string usersBefore;
  test::Rfc2217Modem server;
  test::TelnetClient caller;
  test::ChildProcess door;
  size_t seen = 0;
};

// The modem takes the escape within its guard time: the first call ends,
// the door dials, the caller answers and is validated.
TEST_F(Rfc2217CallbackTest, ACallbackAnswered) {
  Start({"--guard", "100"});
  ToTheDial();
  AnswerAndLogIn();
  EXPECT_EQ(door.Wait(60000), 0) << door.Output();
  EXPECT_TRUE(server.Saw("command ATH0")) << server.Events();
  EXPECT_TRUE(server.Saw("command ATDT 10123456789")) << server.Events();
  EXPECT_EQ(test::LogMessages(dir), kValidated);
  EXPECT_NE(dir.Read("USER.SL2"), usersBefore);
}

// A guard time longer than the door's wait leaves the escape as data: the
// DTR drop through the server ends the first call, and the run goes on.
TEST_F(Rfc2217CallbackTest, TheEscapeDoesNotEndTheFirstCallAndDtrDoes) {
  Start({"--guard", "5000"});
  ToTheDial();
  AnswerAndLogIn();
  EXPECT_EQ(door.Wait(60000), 0) << door.Output();
  EXPECT_NE(door.Output().find("The escape did not end the first call; hanging up ended it."), std::string::npos)
      << door.Output();
  EXPECT_TRUE(server.Saw("dtr 0")) << server.Events();
  EXPECT_EQ(test::LogMessages(dir), kValidated);
}

// A modem set to ignore DTR, whose guard time the escape misses: the first
// call cannot be ended, and the door never dials over it.
TEST_F(Rfc2217CallbackTest, AModemThatIgnoresDtrIsRefusedWithoutADial) {
  Start({"--guard", "5000", "--ignore-dtr"});
  ToTheDial();
  Expect("could not hang up this call");
  EXPECT_EQ(door.Wait(60000), 0) << door.Output();
  EXPECT_NE(door.Output().find("Neither the escape nor hanging up ended the first call"), std::string::npos)
      << door.Output();
  EXPECT_FALSE(server.Saw("command ATDT 10123456789")) << server.Events();
  EXPECT_EQ(caller.Received().find(kPrompt), std::string::npos);
  EXPECT_EQ(test::LogMessages(dir), kFailed);
  ExpectUnchanged();
}

// The first dial is answered BUSY, and then an outside call rings in,
// which the BBS's modem answers at once by itself (S0=1): that call is not
// the callback. Nothing is asked on it, nothing is raised or listed, and
// the run fails.
TEST_F(Rfc2217CallbackTest, AnOutsideCallRingingInIsNotValidated) {
  Start({"--guard", "100", "--dial", "busy", "--outside-after-dial", "--s0", "1"});
  ToTheDial();
  EXPECT_EQ(door.Wait(180000), 0) << door.Output();
  const std::string& console = door.Output();
  EXPECT_TRUE(server.Saw("outside call answered")) << server.Events();
  EXPECT_NE(console.find("An outside call rang in: not the callback; the modem is kept from answering it.\n"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("No attempt reached the caller: no callback.\n"), std::string::npos) << console;
  EXPECT_TRUE(server.Saw("command ATDT 10123456789")) << server.Events();
  EXPECT_TRUE(server.Saw("dtr 0")) << "the outside call hung up" << server.Events();
  // Nothing reached the outside call: the caller's side heard nothing
  // after the call note.
  EXPECT_EQ(caller.Received().find(kPrompt), std::string::npos) << caller.Received();
  EXPECT_EQ(test::LogMessages(dir), kFailed);
  ExpectUnchanged();
}

// The server killed in the middle of the call: a carrier loss, said once
// with its cause; nothing raised or listed.
TEST_F(Rfc2217CallbackTest, TheServerKilledMidCallIsACarrierLoss) {
  Start({"--guard", "100"});
  Expect("Press [RETURN]");
  caller.TypeRaw("\r");
  Expect("(C)ontinue, (E)dit #, (Q)uit: ");
  server.Signal(SIGKILL);
  EXPECT_EQ(door.Wait(60000), 0) << door.Output();
  const std::string said = ": line lost: the server closed the connection\n";
  EXPECT_NE(door.Output().find(said), std::string::npos) << door.Output();
  EXPECT_EQ(door.Output().find(said), door.Output().rfind(said)) << door.Output();
  EXPECT_EQ(test::LogMessages(dir), std::vector<std::string>{"JANE ROE entered TELVER"});
  ExpectUnchanged();
}

// A server that will not speak the option cannot show a call ending: the
// door ends before it shows or logs anything, with one line saying why.
TEST_F(Rfc2217CallbackTest, AServerThatRefusesTheOptionIsRefusedBeforeAnythingIsShown) {
  Start({"--refuse"});
  EXPECT_EQ(door.Wait(60000), 2);
  EXPECT_EQ(door.Output(), "HOSTCOMM=" + server.HostComm() +
                               ": the server does not speak COM-PORT-OPTION (RFC 2217): a line without modem lines, on "
                               "which callbacks cannot be verified\n");
  EXPECT_FALSE(dir.Exists("telver.log"));
  EXPECT_EQ(caller.Received(), "");
  ExpectUnchanged();
}

}  // namespace
