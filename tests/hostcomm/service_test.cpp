// The service's set-up from HOSTCOMM and its register answers that do not
// depend on a line: the information block, functions it does not know, and
// the values it refuses with one line on standard error.
#include "hostcomm/hostcomm.h"

#include <string>

#include <gtest/gtest.h>

#include "hostcomm/config.h"
#include "tests/support/taken_port.h"

namespace {

using hostcomm::LineConfig;

TEST(ServiceTest, ConfigValuesThatParse) {
  LineConfig c;
  std::string reason;
  ASSERT_TRUE(hostcomm::ParseLineConfig("telnet:127.0.0.1:0,connect=14400/ARQ,phone=5551234,autoanswer", c, reason));
  EXPECT_EQ(c.kind, LineConfig::Kind::Telnet);
  EXPECT_EQ(c.address, "127.0.0.1");
  EXPECT_EQ(c.port, 0);
  EXPECT_EQ(c.modem.connectText, "14400/ARQ");
  EXPECT_EQ(c.modem.phone, "5551234");
  EXPECT_TRUE(c.modem.autoAnswer);

  ASSERT_TRUE(hostcomm::ParseLineConfig("telnet:[::1]:2323", c, reason));
  EXPECT_EQ(c.address, "::1");
  EXPECT_EQ(c.port, 2323);
  EXPECT_EQ(c.modem.connectText, "2400");
  EXPECT_FALSE(c.modem.autoAnswer);
  EXPECT_EQ(c.modem.timing.guardMs, 500u);
  EXPECT_FALSE(c.modem.ignoreDtr);

  for (uint32_t guard : {20u, 1000u, 5000u}) {
    ASSERT_TRUE(
        hostcomm::ParseLineConfig("telnet:127.0.0.1:0,guard=" + std::to_string(guard) + ",dtr=ignore", c, reason));
    EXPECT_EQ(c.modem.timing.guardMs, guard);
    EXPECT_TRUE(c.modem.ignoreDtr);
  }

  ASSERT_TRUE(hostcomm::ParseLineConfig("serial:/dev/ttyS0", c, reason));
  EXPECT_EQ(c.kind, LineConfig::Kind::Serial);
  EXPECT_EQ(c.device, "/dev/ttyS0");

  ASSERT_TRUE(hostcomm::ParseLineConfig("rfc2217:[::1]:2217", c, reason));
  EXPECT_EQ(c.kind, LineConfig::Kind::Rfc2217);
  EXPECT_EQ(c.address, "::1");
  EXPECT_EQ(c.port, 2217);
  ASSERT_TRUE(hostcomm::ParseLineConfig("rfc2217:ttyserver.example:7001", c, reason));
  EXPECT_EQ(c.address, "ttyserver.example");

  ASSERT_TRUE(hostcomm::ParseLineConfig("fd:0", c, reason));
  EXPECT_EQ(c.kind, LineConfig::Kind::Descriptor);
  EXPECT_EQ(c.descriptor, 0);
  ASSERT_TRUE(hostcomm::ParseLineConfig("fd:17", c, reason));
  EXPECT_EQ(c.descriptor, 17);

  ASSERT_TRUE(hostcomm::ParseLineConfig("", c, reason));
  EXPECT_EQ(c.kind, LineConfig::Kind::None);
}

TEST(ServiceTest, ConfigValuesThatDoNot) {
  const char* bad[] = {
      "modem:/dev/ttyS0",
      "serial:",
      "telnet:",
      "telnet:127.0.0.1",
      "telnet::23",
      "telnet:127.0.0.1:65536",
      "telnet:127.0.0.1:-1",
      "telnet:127.0.0.1:2x",
      "telnet:127.0.0.1:0,",
      "telnet:127.0.0.1:0,phone=55a",
      "telnet:127.0.0.1:0,phone=",
      "telnet:127.0.0.1:0,connect=",
      "telnet:127.0.0.1:0,connect=\x1b[2J",
      "telnet:127.0.0.1:0,speed=9600",
      "telnet:127.0.0.1:0,guard=19",
      "telnet:127.0.0.1:0,guard=5001",
      "telnet:127.0.0.1:0,guard=",
      "telnet:127.0.0.1:0,guard=1s",
      "telnet:127.0.0.1:0,guard=099999",
      "telnet:127.0.0.1:0,dtr=",
      "telnet:127.0.0.1:0,dtr=on",
      "telnet:127.0.0.1:0,dtr=ignore2",
      // A serial server has a port of its own, and no options.
      "rfc2217:",
      "rfc2217:127.0.0.1",
      "rfc2217:127.0.0.1:0",
      "rfc2217::2217",
      "rfc2217:127.0.0.1:2217,autoanswer",
      "fd:",
      "fd:-1",
      "fd:3x",
      "fd:65536",
  };
  for (const char* value : bad) {
    LineConfig c;
    std::string reason;
    EXPECT_FALSE(hostcomm::ParseLineConfig(value, c, reason)) << value;
    EXPECT_FALSE(reason.empty()) << value;
  }
}

TEST(ServiceTest, InstallRefusalsAreOneLineNamingTheValueAndNothingIsInstalled) {
  // A port that is taken.
  test::TakenPort holder;
  ASSERT_NE(holder.Port(), 0);
  const std::string taken = holder.HostComm();

  struct Case {
    std::string value;
    std::string shown;
    std::string reason;
  } cases[] = {
      {"tcp:1", "tcp:1", "expected serial:DEVICE, rfc2217:HOST:PORT, fd:N, telnet:ADDR:PORT or console"},
      {"console,x", "console,x", "expected serial:DEVICE, rfc2217:HOST:PORT, fd:N, telnet:ADDR:PORT or console"},
      {"telnet:127.0.0.1:0,bogus\x07", "telnet:127.0.0.1:0,bogus\\x07", "unknown option"},
      {taken, taken, "cannot listen: Address already in use"},
      // An interface that does not exist fails inside the resolver, with
      // no name server asked.
      {"telnet:[::1%nosuchif]:0", "telnet:[::1%nosuchif]:0", "cannot resolve the address"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(hostcomm::Install(c.value));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("HOSTCOMM=" + c.shown + ": " + c.reason, 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_EQ(platform::GetVector(0x79).offset, 0) << c.value;
    EXPECT_EQ(platform::GetInterruptHandler(0x7E), nullptr) << c.value;
  }

  // Unset or empty: local mode, and nothing said.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(hostcomm::Install(""));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ServiceTest, InstallPresenceSignatureInformationBlockAndUnknownFunctions) {
  ASSERT_TRUE(hostcomm::Install("telnet:127.0.0.1:0"));
  platform::FarAddress sig = platform::GetVector(0x79);
  EXPECT_EQ(sig.segment, 0x0000);
  EXPECT_EQ(sig.offset, 0x736C);

  platform::Registers r;
  r.ax = 199;
  platform::CallInterrupt(0x7E, r);
  EXPECT_EQ(r.cx, 0x736C);
  uint8_t* block = platform::FarPointer({r.ax, r.bx}, 10);
  ASSERT_NE(block, nullptr);

  platform::Registers unknown;
  unknown.ax = 7;
  unknown.bx = 0x1234;
  unknown.cx = 0x5678;
  platform::CallInterrupt(0x7E, unknown);
  EXPECT_EQ(unknown.ax, 7);
  EXPECT_EQ(unknown.bx, 0x1234);
  EXPECT_EQ(unknown.cx, 0x5678);

  // Function 15 reaches only mapped bytes: an address outside them sends nothing.
  platform::Registers text;
  text.ax = 15;
  text.bx = 200;
  text.cx = 0x00FF;
  text.dx = 0;
  platform::CallInterrupt(0x7E, text);
  EXPECT_EQ(text.ax, 0);

  hostcomm::Uninstall();
  EXPECT_EQ(platform::GetVector(0x79).offset, 0);
  EXPECT_EQ(platform::GetInterruptHandler(0x7E), nullptr);
}

}  // namespace
