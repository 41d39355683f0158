// telver given a HOSTCOMM value that cannot be used: one line on standard
// error naming the value and why, exit code 2, and nothing shown or logged
// before it, for each kind of refusal the service knows.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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
      // Standard input a pipe: no sysop sits at the console line.
      {"console", "HOSTCOMM=console: standard input is not a terminal\n"},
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

namespace {

// A host that runs doors over standard input and output connects a remote
// party there, on a socket. The console line is the sysop at the keyboard
// and can prove no callback: the door refuses it as an unusable value,
// however willing the party on the socket is to answer every prompt.
TEST(HostCommRefusalTest, ConsoleOnAHostsSocketIsRefusedBeforeAnyScreen) {
  TempDir dir;
  ASSERT_TRUE(test::MakeSampleBbs(dir.Path(), {"--ansi", "0"}));
  int party[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, party), 0);
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  const std::string program = test::BinPath("telver");
  const std::string arg = dir.Path();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(party[1], 0);
    ::dup2(party[1], 1);
    ::dup2(err[1], 2);
    if (::chdir(arg.c_str()) != 0) ::_exit(126);
    ::setenv("HOSTCOMM", "console", 1);
    ::unsetenv("RADEV");
    ::execl(program.c_str(), program.c_str(), arg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(party[1]);
  ::close(err[1]);
  // The party answers each prompt it is shown, as a caller would.
  const struct {
    const char* prompt;
    const char* keys;
  } answers[] = {{"Press [RETURN]", "\r"},
                 {"(Q)uit: ", "c"},
                 {"Choose (1-3): ", "1"},
                 {"(Q)uit: ", "c"},
                 {"Password: ", "SECRET\r"}};
  std::string shown;
  size_t answered = 0, from = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (test::ReadSomeBefore(party[0], shown, deadline)) {
    if (answered == std::size(answers)) continue;
    size_t at = shown.find(answers[answered].prompt, from);
    if (at == std::string::npos) continue;
    from = at + std::strlen(answers[answered].prompt);
    ASSERT_EQ(::write(party[0], answers[answered].keys, std::strlen(answers[answered].keys)),
              static_cast<ssize_t>(std::strlen(answers[answered].keys)));
    ++answered;
  }
  ::close(party[0]);
  std::string errors;
  while (test::ReadSomeBefore(err[0], errors, deadline)) {
  }
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(errors, "HOSTCOMM=console: standard input is not a terminal\n");
  EXPECT_EQ(shown, "") << answered << " prompts answered";
  EXPECT_FALSE(dir.Exists("telver.log")) << dir.Read("telver.log");
}

}  // namespace
