// The console line behind the service, with standard input a real
// pseudo-terminal, as the sysop's terminal: keys in runs, the carrier
// there until the input ends or a hang-up puts the line on hook until the
// next dial, output to the caller dropped, the modem strings answered by a
// played modem, purges that empty what was typed.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "host/remoteio.h"
#include "hostcomm/hostcomm.h"

namespace {

class ConsoleLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
    savedStdin_ = ::dup(0);
    ASSERT_EQ(::dup2(slave_, 0), 0);
    ASSERT_TRUE(hostcomm::Install("console"));
    host::RemoteIoStartup();
    ASSERT_TRUE(host::HostPresent);
    host::OpenPort(1, 5, 0, 0);
  }
  void TearDown() override {
    host::ClosePort();
    hostcomm::Uninstall();
    ::dup2(savedStdin_, 0);
    ::close(savedStdin_);
    ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  // The keys, once the terminal has handed them to the program's side: a
  // terminal passes them on a moment after they were typed.
  void Type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    int pending = 0;
    for (int i = 0; i < 10000 && pending < static_cast<int>(keys.size()); ++i) {
      ASSERT_EQ(::ioctl(slave_, FIONREAD, &pending), 0);
      if (pending < static_cast<int>(keys.size())) ::poll(nullptr, 0, 1);
    }
    ASSERT_EQ(pending, static_cast<int>(keys.size()));
  }
  std::string Keys() {
    std::string got;
    while (host::KeyReady()) got += static_cast<char>(host::ReadKey());
    return got;
  }

  int master_ = -1;  // where the sysop types
  int slave_ = -1;   // standard input of the door
  int savedStdin_ = -1;
};

TEST_F(ConsoleLineTest, KeysCarrierAndOutput) {
  EXPECT_TRUE(host::CarrierPresent());
  EXPECT_FALSE(host::KeyReady());
  Type("ab\r");
  // A carrier question reads the keys too, and keeps them.
  EXPECT_TRUE(host::CarrierPresent());
  EXPECT_EQ(Keys(), "ab\r");
  // What the door sends the caller goes nowhere; its modem strings reach
  // the line's played modem: the escape, the guard time's silence and a
  // hang-up command put the line on hook, with the modem's answers.
  host::SendChar('x');
  host::RemoteOut::Write("+++");
  ::poll(nullptr, 0, 600);
  host::RemoteOut::WriteLine("ATH0");
  EXPECT_TRUE(host::OutputEmpty());
  EXPECT_FALSE(host::CarrierPresent());
  EXPECT_EQ(Keys(), "ATH0\r\r\nOK\r\n\n");
  // On hook: no carrier, whatever else is sent and however long it waits;
  // the sysop's keys go to the caller's own modem, not to the door. A dial
  // command connects a tick later, with the modem's CONNECT.
  host::RemoteOut::WriteLine("ATZ");
  Type("ab\r");
  ::poll(nullptr, 0, 120);
  EXPECT_FALSE(host::CarrierPresent());
  EXPECT_EQ(Keys(), "ATZ\r\r\nOK\r\n\n");
  host::RemoteOut::WriteLine("atdt 555 1234");
  bool connected = false;
  for (int i = 0; i < 2000 && !connected; ++i) {
    connected = host::CarrierPresent();
    if (!connected) ::poll(nullptr, 0, 5);
  }
  EXPECT_TRUE(connected);
  EXPECT_EQ(Keys(), "atdt 555 1234\r\r\nCONNECT\r\n");
  // Dropping DTR puts it on hook too.
  host::HangUp();
  EXPECT_FALSE(host::CarrierPresent());
  host::RemoteOut::WriteLine("ATD1");
  connected = false;
  for (int i = 0; i < 2000 && !connected; ++i) {
    connected = host::CarrierPresent();
    if (!connected) ::poll(nullptr, 0, 5);
  }
  EXPECT_TRUE(connected);
  // A purge throws away what was typed before it.
  Type("typed ahead");
  host::PurgeInput();
  EXPECT_FALSE(host::KeyReady());
  // The terminal hanging up is a carrier loss that lasts.
  Type("z");
  EXPECT_EQ(Keys(), "z");
  ::close(master_);
  master_ = -1;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(host::CarrierPresent());
  EXPECT_FALSE(host::KeyReady());
}

}  // namespace
