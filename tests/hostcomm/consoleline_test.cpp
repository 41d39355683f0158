// The console line behind the service, with standard input a real pipe:
// keys in runs, the carrier there until the input ends or a hang-up puts
// the line on hook until the next dial, output to the caller and modem
// strings dropped, purges that empty what was typed.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "host/remoteio.h"
#include "hostcomm/hostcomm.h"

namespace {

class ConsoleLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC), 0);
    savedStdin_ = ::dup(0);
    ASSERT_EQ(::dup2(pipe_[0], 0), 0);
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
    ::close(pipe_[0]);
    if (pipe_[1] >= 0) ::close(pipe_[1]);
  }
  void Type(const std::string& keys) { ASSERT_EQ(::write(pipe_[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
  std::string Keys() {
    std::string got;
    while (host::KeyReady()) got += static_cast<char>(host::ReadKey());
    return got;
  }

  int pipe_[2] = {-1, -1};
  int savedStdin_ = -1;
};

TEST_F(ConsoleLineTest, KeysCarrierAndOutput) {
  EXPECT_TRUE(host::CarrierPresent());
  EXPECT_FALSE(host::KeyReady());
  Type("ab\r");
  // A carrier question reads the keys too, and keeps them.
  EXPECT_TRUE(host::CarrierPresent());
  EXPECT_EQ(Keys(), "ab\r");
  // What the door sends the caller, modem strings included, goes nowhere.
  host::SendChar('x');
  host::RemoteOut::WriteLine("+++ATH0");
  EXPECT_TRUE(host::OutputEmpty());
  EXPECT_TRUE(host::CarrierPresent());
  // A hang-up puts the line on hook: no carrier, whatever else is sent and
  // however long it waits, until a dial command, which connects a tick
  // later.
  host::HangUp();
  EXPECT_FALSE(host::CarrierPresent());
  host::RemoteOut::WriteLine("ATH0");
  host::RemoteOut::WriteLine("ATZ");
  ::poll(nullptr, 0, 120);
  EXPECT_FALSE(host::CarrierPresent());
  host::RemoteOut::WriteLine("atdt 555 1234");
  bool connected = false;
  for (int i = 0; i < 2000 && !connected; ++i) {
    connected = host::CarrierPresent();
    if (!connected) ::poll(nullptr, 0, 5);
  }
  EXPECT_TRUE(connected);
  // A purge throws away what was typed before it.
  Type("typed ahead");
  host::PurgeInput();
  EXPECT_FALSE(host::KeyReady());
  // The end of the input is a carrier loss that lasts; keys typed before
  // it are still read.
  Type("z");
  ::close(pipe_[1]);
  pipe_[1] = -1;
  EXPECT_EQ(Keys(), "z");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(host::CarrierPresent());
  EXPECT_FALSE(host::KeyReady());
}

}  // namespace
