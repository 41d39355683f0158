// The RFC 2217 line against servers this project did not write:
// python3-serial's PortManager in front of a port the test plays (what
// reaches the port comes back as events; its DCD is set from here), and
// ser2net in front of a pseudo-terminal. The door's side is the host
// service as the door calls it.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "host/remoteio.h"
#include "hostcomm/hostcomm.h"
#include "tests/support/console_capture.h"
#include "tests/support/door_keys.h"
#include "tests/support/serial_servers.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Asks the carrier until it is `wanted`, or a deadline.
bool CarrierBecomes(bool wanted, int seconds = 20) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    if (host::CarrierPresent() == wanted) return true;
    host::KeyReady();
  }
  return false;
}

class Rfc2217LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HavePySerial()) GTEST_SKIP() << "python3-serial (Debian's) is needed";
  }
  void TearDown() override {
    host::ClosePort();
    hostcomm::Uninstall();
  }
  // Installs the line on `hostcomm`; false with the refusal in `reason`.
  bool Install(const std::string& hostcomm, std::string& reason, uint32_t answerMs = 10000) {
    hostcomm::LineConfig config;
    if (!hostcomm::ParseLineConfig(hostcomm, config, reason)) return false;
    config.answerMs = answerMs;
    if (!hostcomm::InstallLine(config, reason)) return false;
    host::RemoteIoStartup();
    return host::HostPresent;
  }
  void Start(uint32_t answerMs = 10000) {
    std::string reason;
    ASSERT_TRUE(Install(server.HostComm(), reason, answerMs)) << reason;
  }

  test::ConsoleCapture console;
  test::Rfc2217Modem server;
};

// The port is set as a local one: 8N1 and DTR at the set-up, the speed of
// the code and RTS/CTS when the speed is fixed at OpenPort.
TEST_F(Rfc2217LineTest, ThePortIsSetAsTheSerialLineSetsItsOwn) {
  ASSERT_TRUE(server.Start());
  Start();
  host::OpenPort(1, 12, 0, 1);
  for (const char* event : {"rtscts 1", "baud 14400"}) EXPECT_TRUE(server.WaitFor(event)) << server.Events();
  host::ClosePort();
  host::OpenPort(1, 3, 0, 0);  // a code that names no speed leaves it
  EXPECT_TRUE(server.WaitFor("rtscts 0")) << server.Events();
  host::ClosePort();
  host::OpenPort(1, 4, 0, 0);
  EXPECT_TRUE(server.WaitFor("baud 1200")) << server.Events();
  EXPECT_EQ(console.Text(), "");
}

// Data passes both ways as it is, 255 and CR LF included, though the
// wire doubles 255.
TEST_F(Rfc2217LineTest, BytesBothWaysUntouched) {
  ASSERT_TRUE(server.Start());
  Start();
  host::OpenPort(1, 5, 0, 0);
  const std::string out("A\xff\0\r\n\x1b[0m", 9);
  host::SendChar('A');
  host::SendChar(0xFF);
  host::SendChar(0);
  host::SendText("\r\n\x1b[0m");
  host::OutputEmpty();  // a question: what was collected goes out
  EXPECT_EQ(Hex(server.Received(out.size())), Hex(out)) << server.Events();

  const std::string in("xy\xff\0\r\n\xff\x11", 8);
  server.Tell("send " + Hex(in));
  EXPECT_EQ(Hex(test::DoorReads(in.size())), Hex(in));
  EXPECT_FALSE(host::KeyReady());
  EXPECT_TRUE(host::OutputEmpty());
}

// DCD is the carrier, as the server's notifications tell it; a DTR drop
// is the hang-up, and DTR comes up again for the next call.
TEST_F(Rfc2217LineTest, CarrierFollowsDcdAndHangUpDropsDtr) {
  ASSERT_TRUE(server.Start());
  Start();
  host::OpenPort(1, 5, 0, 0);
  EXPECT_FALSE(host::CarrierPresent());
  server.Tell("dcd 1");
  EXPECT_TRUE(CarrierBecomes(true));
  host::HangUp();
  EXPECT_TRUE(server.WaitFor("dtr 0")) << server.Events();
  EXPECT_TRUE(server.WaitFor("dtr 1")) << server.Events();
  server.Tell("dcd 0");
  EXPECT_TRUE(CarrierBecomes(false));
  EXPECT_EQ(console.Text(), "");
}

// The purge throws away what the port had received, at the server too,
// and keeps what the modem sends once the purge is done.
TEST_F(Rfc2217LineTest, PurgeInputIsTheServers) {
  ASSERT_TRUE(server.Start());
  Start();
  host::OpenPort(1, 5, 0, 0);
  server.Tell("send 6f6c64");  // "old"
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!host::KeyReady() && Clock::now() < deadline) {
  }
  host::PurgeInput();
  EXPECT_TRUE(server.WaitFor("purge")) << server.Events();
  server.Tell("send 6e6577");  // "new"
  EXPECT_EQ(test::DoorReads(3), "new");
}

// What stops the line is said once, with its cause, and the carrier is
// gone from then on: the server killed, and a server that stops answering
// (noticed within the answer time).
TEST_F(Rfc2217LineTest, AServerKilledOrStoppedIsACarrierLossSaidOnce) {
  struct Case {
    int sig;
    const char* said;
  } cases[] = {
      {SIGKILL, ": line lost: the server closed the connection\n"},
      {SIGSTOP, ": line lost: the server has answered nothing for 1 s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    test::Rfc2217Modem one;
    ASSERT_TRUE(one.Start());
    std::string reason;
    ASSERT_TRUE(Install(one.HostComm(), reason, 1000)) << reason;
    host::OpenPort(1, 5, 0, 0);
    one.Tell("dcd 1");
    ASSERT_TRUE(CarrierBecomes(true));
    console.Clear();
    one.Signal(c.sig);
    EXPECT_TRUE(CarrierBecomes(false));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(host::CarrierPresent());
    EXPECT_EQ(console.Text(), "127.0.0.1:" + std::to_string(one.Port()) + c.said);
    one.Signal(SIGCONT);
    host::ClosePort();
    hostcomm::Uninstall();
  }
}

// A server that cannot show a call ending is refused before anything is
// shown, with the reason.
TEST_F(Rfc2217LineTest, ServersThatCannotReportDcdAreRefused) {
  struct Case {
    std::vector<std::string> options;
    const char* reason;
  } cases[] = {
      {{"--refuse"},
       "the server does not speak COM-PORT-OPTION (RFC 2217): a line without modem lines, on which "
       "callbacks cannot be verified"},
      {{"--no-dcd"},
       "the server does not report DCD: a line without modem lines, on which callbacks cannot be "
       "verified"},
  };
  for (const Case& c : cases) {
    test::Rfc2217Modem one;
    ASSERT_TRUE(one.Start(c.options));
    std::string reason;
    EXPECT_FALSE(Install(one.HostComm(), reason)) << c.options[0];
    EXPECT_EQ(reason, c.reason);
  }
  std::string reason;
  EXPECT_FALSE(Install("rfc2217:127.0.0.1:" + std::to_string(test::FreePort()), reason));
  EXPECT_EQ(reason, "cannot connect: Connection refused");
  EXPECT_EQ(console.Text(), "");
}

// ser2net, Debian's, in front of a pseudo-terminal: the option agreed on,
// the speed set on the device, and the data path both ways. A pseudo-
// terminal has no modem lines: ser2net reports DCD down.
TEST(Rfc2217LineSer2netTest, OptionSpeedAndDataInFrontOfAPseudoTerminal) {
  if (test::RunProgram("/bin/sh", {"-c", "command -v ser2net"}) != 0) GTEST_SKIP() << "ser2net is needed";
  test::TempDir dir;
  test::Ser2net server;
  ASSERT_TRUE(server.Start(dir, "telnet(rfc2217)"));
  std::string reason;
  hostcomm::LineConfig config;
  ASSERT_TRUE(hostcomm::ParseLineConfig(server.HostComm(), config, reason));
  ASSERT_TRUE(hostcomm::InstallLine(config, reason)) << reason;
  host::RemoteIoStartup();
  host::OpenPort(1, 8, 0, 0);
  EXPECT_FALSE(host::CarrierPresent());

  int slave = ::open(server.Device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  auto deadline = Clock::now() + std::chrono::seconds(20);
  termios t{};
  while (Clock::now() < deadline && (::tcgetattr(slave, &t) != 0 || cfgetospeed(&t) != B19200)) host::KeyReady();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
  ::close(slave);

  const std::string out("AT\xff\r\n", 5);
  host::SendText(out);
  host::OutputEmpty();
  std::string got;
  while (got.size() < out.size() && test::ReadSomeBefore(server.Master(), got, deadline)) {
  }
  EXPECT_EQ(Hex(got), Hex(out));
  const std::string in("\r\nOK\xff\r\n", 7);
  ASSERT_EQ(::write(server.Master(), in.data(), in.size()), static_cast<ssize_t>(in.size()));
  EXPECT_EQ(Hex(test::DoorReads(in.size())), Hex(in));
  host::ClosePort();
  hostcomm::Uninstall();

  // ser2net's plain telnet does not speak the option: refused.
  test::Ser2net plain;
  ASSERT_TRUE(plain.Start(dir, "telnet"));
  ASSERT_TRUE(hostcomm::ParseLineConfig(plain.HostComm(), config, reason));
  EXPECT_FALSE(hostcomm::InstallLine(config, reason));
  EXPECT_NE(reason.find("does not speak COM-PORT-OPTION"), std::string::npos) << reason;
}

}  // namespace
