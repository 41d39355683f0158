// A prompt, the purge of the keys typed before it, and a key typed the
// instant the prompt's last byte reaches the caller, on each line behind the
// service: the telnet line over a socket on 127.0.0.1, the serial line on a
// pseudo-terminal, and the console line with standard input a terminal (a
// second pseudo-terminal) and the local console as the caller's screen. The caller's side sits in the
// system-call table: every byte the door writes to the caller's screen
// passes through it, and once the prompt's last byte is there the caller
// reads it, types the key and returns only when the door's side can read
// the key. So the key is typed after the prompt showed, and it must be the
// next key the door reads, whenever the prompt went out.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "host/remoteio.h"
#include "hostcomm/hostcomm.h"
#include "hostcomm/line.h"
#include "hostcomm/telnetline.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/sys.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDeadlineMs = 10000;
constexpr int kRounds = 50;

enum class Kind { Telnet, Serial, Console };

// The caller: what reached the screen this round, the prompt's last byte to
// wait for and the key to type then.
struct Caller {
  Kind kind = Kind::Telnet;
  int typesInto = -1;  // the client socket, the pty's master, standard input's master
  int doorReads = -1;  // the line's socket, the pty's slave, standard input
  std::string shown;
  std::string last;
  char key = 0;
  bool typed = false;
};

Caller caller;

bool WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, kDeadlineMs) == 1;
}

// The caller's end receives until the prompt's last byte has come.
void ReadUntilLast() {
  if (caller.kind == Kind::Console) return;  // the local console is the screen itself
  std::string got;
  while (got.find(caller.last) == std::string::npos && WaitReadable(caller.typesInto)) {
    char buf[4096];
    ssize_t n = ::read(caller.typesInto, buf, sizeof buf);
    if (n <= 0) return;
    got.append(buf, static_cast<size_t>(n));
  }
}

void Shows(int fd, const void* buf, ssize_t n) {
  if (n <= 0 || caller.typed || caller.last.empty()) return;
  caller.shown.append(static_cast<const char*>(buf), static_cast<size_t>(n));
  if (caller.shown.find(caller.last) == std::string::npos) return;
  caller.typed = true;
  ReadUntilLast();
  if (caller.doorReads < 0) caller.doorReads = fd;
  ASSERT_EQ(::write(caller.typesInto, &caller.key, 1), 1);
  ASSERT_TRUE(WaitReadable(caller.doorReads));
}

ssize_t Write(int fd, const void* buf, size_t n) {
  if (fd == 1) {
    // The local console: the caller's screen on the console line, and out
    // of the test's own output on the others.
    if (caller.kind == Kind::Console) Shows(fd, buf, static_cast<ssize_t>(n));
    return static_cast<ssize_t>(n);
  }
  ssize_t r = platform::sys::Defaults().write(fd, buf, n);
  if (caller.kind == Kind::Serial) Shows(fd, buf, r);
  return r;
}

ssize_t Send(int fd, const void* buf, size_t n, int flags) {
  ssize_t r = platform::sys::Defaults().send(fd, buf, n, flags);
  if (caller.kind == Kind::Telnet) Shows(fd, buf, r);
  return r;
}

platform::sys::Table Watching() {
  platform::sys::Table t = platform::sys::Current();
  t.write = &Write;
  t.send = &Send;
  return t;
}

class PromptPurgeTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    caller = Caller{};
    caller.kind = GetParam();
    hostcomm::LineConfig config;
    std::string reason;
    switch (caller.kind) {
      case Kind::Telnet:
        config.kind = hostcomm::LineConfig::Kind::Telnet;
        config.address = "127.0.0.1";
        ASSERT_TRUE(hostcomm::InstallLine(config, reason)) << reason;
        caller.typesInto = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        {
          sockaddr_in addr{};
          addr.sin_family = AF_INET;
          addr.sin_port = htons(hostcomm::telnetline::ListeningPort());
          addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          ASSERT_EQ(::connect(caller.typesInto, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        }
        break;
      case Kind::Serial: {
        caller.typesInto = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(caller.typesInto, 0);
        ASSERT_EQ(grantpt(caller.typesInto), 0);
        ASSERT_EQ(unlockpt(caller.typesInto), 0);
        termios t{};
        tcgetattr(caller.typesInto, &t);
        cfmakeraw(&t);
        tcsetattr(caller.typesInto, TCSANOW, &t);
        config.kind = hostcomm::LineConfig::Kind::Serial;
        config.device = ptsname(caller.typesInto);
        ASSERT_TRUE(hostcomm::InstallLine(config, reason)) << reason;
        break;
      }
      case Kind::Console: {
        // The sysop's terminal: standard input the slave of a pseudo-terminal.
        caller.typesInto = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(caller.typesInto, 0);
        ASSERT_EQ(grantpt(caller.typesInto), 0);
        ASSERT_EQ(unlockpt(caller.typesInto), 0);
        int keys = ::open(ptsname(caller.typesInto), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(keys, 0);
        savedStdin_ = ::dup(0);
        ASSERT_EQ(::dup2(keys, 0), 0);
        ::close(keys);
        caller.doorReads = 0;
        config.kind = hostcomm::LineConfig::Kind::Console;
        ASSERT_TRUE(hostcomm::InstallLine(config, reason)) << reason;
        break;
      }
    }
    host::RemoteIoStartup();
    ASSERT_TRUE(host::HostPresent);
    host::OpenPort(1, 5, 0, 0);
  }
  void TearDown() override {
    host::ClosePort();
    hostcomm::Uninstall();
    if (caller.typesInto >= 0) ::close(caller.typesInto);
    if (savedStdin_ >= 0) {
      ::dup2(savedStdin_, 0);
      ::close(savedStdin_);
    }
    caller = Caller{};
  }

  // The door's next key, waiting as the door's key loop does.
  int NextKey() {
    auto deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (Clock::now() < deadline) {
      if (host::KeyReady()) return host::ReadKey();
    }
    return -1;
  }

  int savedStdin_ = -1;
};

TEST_P(PromptPurgeTest, AKeyTypedTheInstantThePromptShowsIsKept) {
  platform::sys::ScopedTable watching(Watching());
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string prompt = "Choose (C)ontinue or (Q)uit [" + std::to_string(round) + "]: ";
    caller.shown.clear();
    caller.last = "[" + std::to_string(round) + "]: ";
    caller.key = static_cast<char>('a' + round % 26);
    caller.typed = false;

    // As the door writes a prompt: a question before each character, which
    // looks at the line when it is not between two characters of output.
    host::CarrierPresent();
    const int64_t looked = platform::MonotonicMs();
    for (char c : prompt) {
      host::CarrierPresent();
      platform::console::WriteOwnChar(static_cast<uint8_t>(c));
      host::SendChar(static_cast<uint8_t>(c));
    }
    // The colour code that ends the prompt comes a carrier look after the
    // last, as on a loaded machine; its question looks at the line again.
    while (platform::MonotonicMs() - looked <= hostcomm::kCarrierLookMs) ::poll(nullptr, 0, 1);
    host::CarrierPresent();
    platform::console::SetForeground(14);
    host::SendText("\x1b[1;33m");
    host::PurgeInput();

    ASSERT_EQ(NextKey(), caller.key);
    ASSERT_TRUE(caller.typed);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, PromptPurgeTest, ::testing::Values(Kind::Telnet, Kind::Serial, Kind::Console),
                         [](const ::testing::TestParamInfo<Kind>& line) {
                           switch (line.param) {
                             case Kind::Telnet: return std::string("Telnet");
                             case Kind::Serial: return std::string("Serial");
                             case Kind::Console: return std::string("Console");
                           }
                           return std::string();
                         });

}  // namespace
