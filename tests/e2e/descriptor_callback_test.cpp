// telver as a real process on a serial line that its parent, this test,
// keeps open and hands over as a descriptor (HOSTCOMM=fd:N): the slave side
// of a pseudo-terminal whose master side is the scripted Hayes modem of
// tests/support/rfc2217_modem.py, with the caller on a plain connection to
// the caller's side. A pseudo-terminal has no modem lines: DCD and DTR are
// those of the modem-lines shim preloaded into the door
// (tests/support/modem_lines_shim.cpp), which the modem reads and sets.
// The parent leaves the port cooked, at 9600 bit/s and blocking, as a host
// might; after the door has ended, however it ended, the port's modes and
// flags are as the parent left them, byte for byte.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/serialport.h"
#include "tests/support/serial_servers.h"
#include "tests/support/telver_session.h"

namespace {

class DescriptorCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HavePySerial()) GTEST_SKIP() << "python3-serial (Debian's) is needed";
    ASSERT_TRUE(test::MakeSampleBbs(dir.Path(), {"--ansi", "0"}));
    usersBefore = dir.Read("USER.SL2");
  }
  void TearDown() override {
    if (port >= 0) ::close(port);
  }
  // The modem on the first call, the port handed over as the host would
  // keep it, the caller on line, and the door started on the descriptor.
  void Start(const std::vector<std::string>& options) {
    std::vector<std::string> all = {"--modem", "hayes", "--first-call", "--pty", lines.File("lines")};
    all.insert(all.end(), options.begin(), options.end());
    ASSERT_TRUE(server.Start(all));
    ASSERT_FALSE(server.Pty().empty()) << server.Events();
    // Inherited by the door: no close-on-exec.
    int opened = ::open(server.Pty().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(opened, 0);
    port = ::fcntl(opened, F_DUPFD, 10);
    ::close(opened);
    ASSERT_GE(port, 10);
    termios cooked{};
    ASSERT_EQ(::tcgetattr(port, &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_oflag |= OPOST | ONLCR;
    ::cfsetspeed(&cooked, B9600);
    ASSERT_EQ(::tcsetattr(port, TCSANOW, &cooked), 0);
    ASSERT_EQ(platform::serialport::GetModes(port, modesBefore), 0);
    flagsBefore = ::fcntl(port, F_GETFL);
    ASSERT_TRUE(caller.Connect(server.CallerPort()));
    const std::string n = std::to_string(port);
    ASSERT_TRUE(door.Start(test::BinPath("telver"), {dir.Path()}, dir.Path(),
                           {"HOSTCOMM=fd:" + n, "LD_PRELOAD=" TELVER_MODEM_LINES_SHIM,
                            "TELVER_MODEM_LINES=" + n + ":" + lines.File("lines")}));
  }
  void Expect(const std::string& text, int ms = 60000) {
    ASSERT_TRUE(caller.WaitFor(text, ms, seen)) << "waiting for:\n"
                                                << text << "\ngot:\n"
                                                << caller.Received() << "\nconsole:\n"
                                                << door.Output() << "\nmodem:\n"
                                                << server.Events();
    seen = caller.Received().find(text, seen) + text.size();
  }
  // The port as the parent left it.
  void ExpectPortAsBefore() {
    platform::serialport::PortModes after{};
    ASSERT_EQ(platform::serialport::GetModes(port, after), 0);
    EXPECT_EQ(std::memcmp(modesBefore.bytes, after.bytes, sizeof after.bytes), 0) << "the port's modes";
    EXPECT_EQ(::fcntl(port, F_GETFL), flagsBefore) << "the descriptor's flags";
  }

  test::TempDir dir;
  test::TempDir lines;
  std::string usersBefore;
  test::Rfc2217Modem server;
  test::TelnetClient caller;
  test::ChildProcess door;
  int port = -1;
  platform::serialport::PortModes modesBefore{};
  int flagsBefore = -1;
  size_t seen = 0;
};

// The whole callback on the handed-over port: the modem's guard time is
// longer than the door's wait after its escape, so the DTR drop ends the
// first call; the door dials, the caller answers and is validated. The
// door takes no lock of its own on the port: the host holds it.
TEST_F(DescriptorCallbackTest, ACallbackAnsweredOnTheHostsPort) {
  Start({"--guard", "5000"});
  Expect("Press [RETURN]");
  const int other = ::open(server.Pty().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the door locked the host's port";
  ::close(other);
  caller.TypeRaw("\r");
  Expect("(C)ontinue, (E)dit #, (Q)uit: ");
  caller.TypeRaw("c");
  Expect("Choose (1-3): ");
  caller.TypeRaw("1");
  Expect("(C)ontinue or (Q)uit: ");
  caller.TypeRaw("c");
  Expect("RING");
  caller.TypeRaw("ATA\r");
  Expect("CONNECT 2400\r\n");
  Expect("Please enter your Password: ");
  caller.TypeRaw("SECRET\r");
  EXPECT_EQ(door.Wait(60000), 0) << door.Output();
  EXPECT_NE(door.Output().find("The escape did not end the first call; hanging up ended it."), std::string::npos)
      << door.Output();
  EXPECT_TRUE(server.Saw("dtr 0")) << server.Events();
  EXPECT_TRUE(server.Saw("command ATDT 10123456789")) << server.Events();
  EXPECT_EQ(test::LogMessages(dir),
            (std::vector<std::string>{"JANE ROE entered TELVER", "JANE ROE VALIDATED at 012-345-6789"}));
  EXPECT_NE(dir.Read("USER.SL2"), usersBefore);
  ExpectPortAsBefore();
}

// A door ended from outside in the middle of the run (the host's SIGTERM,
// SIGHUP when its terminal goes): the port gets its modes and flags back
// all the same, and nothing is raised.
class DescriptorCallbackSignalTest : public DescriptorCallbackTest, public ::testing::WithParamInterface<int> {};

TEST_P(DescriptorCallbackSignalTest, GivesThePortBack) {
  Start({"--guard", "100"});
  Expect("Press [RETURN]");
  door.Signal(GetParam());
  door.Wait(60000);
  ExpectPortAsBefore();
  EXPECT_EQ(dir.Read("USER.SL2"), usersBefore);
}

INSTANTIATE_TEST_SUITE_P(Signals, DescriptorCallbackSignalTest, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& p) { return std::string(sigabbrev_np(p.param)); });

}  // namespace
