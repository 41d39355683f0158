// telver given a HOSTCOMM value that cannot be used: one line on standard
// error naming the value and why, exit code 2, and nothing shown or logged
// before it, for each kind of refusal the service knows.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/serial_servers.h"
#include "tests/support/taken_port.h"
#include "tests/support/telver_session.h"

namespace {

using test::ChildProcess;
using test::TempDir;

TEST(HostCommRefusalTest, EachUnusableValueEndsTelverWithItsLineAndExitTwo) {
  TempDir dir;
  ASSERT_TRUE(test::MakeSampleBbs(dir.Path()));
  ASSERT_FALSE(dir.Exists("telver.log"));

  // A port that is taken, as by a demo already running.
  test::TakenPort holder;
  ASSERT_NE(holder.Port(), 0);
  const std::string taken = holder.HostComm();
  // A serial device that another program holds.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::string device = ::ptsname(master);
  int busy = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_EQ(::flock(busy, LOCK_EX | LOCK_NB), 0);

  // A serial server that is not there.
  const std::string nobody = "rfc2217:127.0.0.1:" + std::to_string(test::FreePort());

  struct Case {
    std::string value;
    std::string line;
  } cases[] = {
      {"tcp:1", "HOSTCOMM=tcp:1: expected serial:DEVICE, rfc2217:HOST:PORT, fd:N, telnet:ADDR:PORT or console\n"},
      {"telnet:127.0.0.1:0,bogus\x07", "HOSTCOMM=telnet:127.0.0.1:0,bogus\\x07: unknown option \"bogus\\x07\"\n"},
      {taken, "HOSTCOMM=" + taken + ": cannot listen: Address already in use\n"},
      {"telnet:[::1%nosuchif]:0", "HOSTCOMM=telnet:[::1%nosuchif]:0: cannot resolve the address"},
      {"serial:/nonexistent/ttyS9",
       "HOSTCOMM=serial:/nonexistent/ttyS9: cannot open the device: No such file or directory\n"},
      {"serial:/dev/null", "HOSTCOMM=serial:/dev/null: not a serial device"},
      {"serial:" + device, "HOSTCOMM=serial:" + device + ": the device is in use"},
      // What the host hands over must be an open terminal (the door's
      // standard input is a pipe here).
      {"fd:987", "HOSTCOMM=fd:987: descriptor 987 is not open\n"},
      {"fd:0", "HOSTCOMM=fd:0: descriptor 0 is not a terminal\n"},
      {nobody, "HOSTCOMM=" + nobody + ": cannot connect: Connection refused\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ChildProcess door;
    ASSERT_TRUE(door.Start(test::BinPath("telver"), {dir.Path()}, dir.Path(), {"HOSTCOMM=" + c.value}));
    EXPECT_EQ(door.Wait(), 2);
    // Standard output and standard error together: the one line and nothing else.
    const std::string& out = door.Output();
    EXPECT_EQ(out.rfind(c.line, 0), 0u) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    EXPECT_FALSE(dir.Exists("telver.log"));
  }
  ::close(busy);
  ::close(master);
}

}  // namespace
