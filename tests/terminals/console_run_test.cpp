// telver with HOSTCOMM=console on a real pseudo-terminal: the sysop at the
// keyboard plays the caller through a whole validated run, the local
// screen draws the door's own escape sequences and shows the caller's as
// glyphs, and the terminal's modes (as `stty -g` prints them) are the same
// after every way out as before: the run's end, the error exits, the fatal
// I/O exit and the ending signals.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/telver_session.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using test::TempDir;

// A program on the slave side of a pseudo-terminal, in a session of its
// own with the terminal as its controlling terminal, as in a sysop's shell.
class PtyChild {
 public:
  ~PtyChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }

  bool Open() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
    slaveName_ = ::ptsname(master_);
    // Kept open so the terminal outlives the program and `stty` can read it.
    slave_ = ::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    winsize ws{};
    ws.ws_row = 50;
    ws.ws_col = 100;
    ::ioctl(slave_, TIOCSWINSZ, &ws);
    return slave_ >= 0;
  }

  bool Start(const std::string& dir, const std::vector<std::string>& env) {
    std::vector<std::string> strings;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v(*e);
      if (v.starts_with("HOSTCOMM=") || v.starts_with("RADEV=")) continue;
      strings.emplace_back(v);
    }
    strings.insert(strings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = test::BinPath("telver");
    std::string arg = dir;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::setsid();
      int fd = ::open(slaveName_.c_str(), O_RDWR);
      if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(125);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execve(program.c_str(), argv, envp.data());
      ::_exit(127);
    }
    return true;
  }

  // Reads the screen until `text` has come after `from`.
  bool WaitFor(const std::string& text, size_t from = 0, int ms = 30000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (out_.find(text, from) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void Signal(int sig) { ::kill(pid_, sig); }

  // The wait status, or -1 when the program did not end in time.
  int Wait(int ms = 30000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        while (ReadSome(Clock::now() + std::chrono::milliseconds(50))) {
        }
        return status;
      }
      ReadSome(Clock::now() + std::chrono::milliseconds(20));
    }
    return -1;
  }

  // What `stty -g` prints for the terminal.
  std::string Modes() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return "";
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(slave_, 0);
      ::dup2(p[1], 1);
      ::execlp("stty", "stty", "-g", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(p[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    return text;
  }

  const std::string& Screen() const { return out_; }

 private:
  bool ReadSome(Clock::time_point deadline) { return test::ReadSomeBefore(master_, out_, deadline); }

  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
  pid_t pid_ = 0;
  std::string out_;
};

class ConsoleRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::MakeSampleBbs(dir.Path()));
    ASSERT_TRUE(tty.Open());
    before = tty.Modes();
    ASSERT_NE(before, "");
  }
  void Start() { ASSERT_TRUE(tty.Start(dir.Path(), {"HOSTCOMM=console"})); }
  void Expect(const std::string& text) {
    ASSERT_TRUE(tty.WaitFor(text, seen)) << "waiting for:\n" << text << "\ngot:\n" << tty.Screen().substr(seen);
    seen = tty.Screen().find(text, seen) + text.size();
  }

  TempDir dir;
  PtyChild tty;
  std::string before;
  size_t seen = 0;
};

TEST_F(ConsoleRunTest, TheSysopValidatesATestUserAtTheKeyboard) {
  Start();
  Expect("RETURN");
  // Raw while the door runs.
  EXPECT_NE(tty.Modes(), before);
  tty.Type("\r");
  // The bar in its colours: bright white on blue, drawn, not shown as ESC glyphs.
  Expect("\x1b[0;97;44m Continue ");
  Expect("uit ");
  EXPECT_EQ(tty.Screen().find("\u2190"), std::string::npos);
  tty.Type("e");
  Expect("Enter Phone # (###-###-####): ");
  // The caller's ESC [ 2 J is no key of a phone number: it shows nothing
  // and clears nothing.
  size_t echoed = seen;
  tty.Type(
      "\x1b[2J"
      "5");
  Expect("5");
  std::string shown = tty.Screen().substr(echoed, seen - echoed);
  EXPECT_EQ(shown.find("2J"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\u2190"), std::string::npos) << shown;
  tty.Type(std::string(6, '\x7f') + "0123456789\r");
  Expect("012-345-6789");
  Expect("Continue ");
  tty.Type("c");
  Expect("): ");
  tty.Type("1");
  Expect("Continue ");
  tty.Type("\r");
  // The played modem takes the escape and the hang-up, and answers the
  // dial a tick later; the sysop is told that it is played, and sees the
  // attempt and the modem's answer, none of the strings themselves.
  Expect("Console line: no modem here; the hang-up and the callback are played.");
  Expect("Dialling 10123456789, attempt 1 of 4: 0 s");
  Expect("Modem: CONNECT");
  Expect("CONNECT:");
  Expect("Password: ");
  tty.Type("SECRET\r");
  // The closing screen, so that the checks below cover the whole run.
  Expect("your access raised.");
  EXPECT_TRUE(WIFEXITED(tty.Wait()));
  EXPECT_EQ(tty.Screen().find("ATH"), std::string::npos);
  EXPECT_EQ(tty.Screen().find("ATD"), std::string::npos);
  EXPECT_EQ(tty.Screen().find("hanging up ended it"), std::string::npos);
  EXPECT_NE(dir.Read("telver.log").find("JANE ROE VALIDATED"), std::string::npos) << dir.Read("telver.log");
  EXPECT_EQ(tty.Modes(), before);
}

TEST_F(ConsoleRunTest, EveryWayOutPutsTheTerminalBack) {
  struct Case {
    const char* name;
    std::string prompt;     // where the end is brought about: RETURN, the menu, Enter Phone #
    int signal = 0;         // sent to the door
    std::string keys = "";  // or typed
    int exitCode = -1;      // or the signal that ended it
  } cases[] = {
      {"SIGTERM at a prompt", "Enter Phone #", SIGTERM},
      // After the played dial: the run ends as for a lost carrier first.
      {"SIGTERM at the password", "Password: ", SIGTERM},
      {"SIGHUP", "RETURN", SIGHUP},
      {"Ctrl-C", "RETURN", 0, "\x03"},
      {"quit", "the menu", 0, "q", 0},
      {"the error exit of a bad CONFIG.SL2", "", 0, "", 1},
      {"the fatal I/O exit of a missing telver.cfg", "", 0, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir each;
    ASSERT_TRUE(test::MakeSampleBbs(each.Path()));
    if (c.exitCode == 1) each.Write("CONFIG.SL2", each.Read("CONFIG.SL2").substr(0, 100));
    if (c.exitCode == 2) std::filesystem::remove(each.File("telver.cfg"));
    PtyChild child;
    ASSERT_TRUE(child.Open());
    std::string modes = child.Modes();
    ASSERT_TRUE(child.Start(each.Path(), {"HOSTCOMM=console"}));
    if (!c.prompt.empty()) {
      ASSERT_TRUE(child.WaitFor("RETURN")) << child.Screen();
      if (c.prompt != "RETURN") {
        child.Type("\r");
        ASSERT_TRUE(child.WaitFor("uit ")) << child.Screen();
      }
      if (c.prompt == "Enter Phone #") {
        child.Type("e");
        ASSERT_TRUE(child.WaitFor(c.prompt)) << child.Screen();
      }
      if (c.prompt == "Password: ") {
        // Each key, then what shows once it was taken.
        for (const auto& [key, shown] : {std::pair{"c", "): "}, {"1", "Continue "}, {"\r", "Password: "}}) {
          const size_t from = child.Screen().size();
          child.Type(key);
          ASSERT_TRUE(child.WaitFor(shown, from)) << child.Screen();
        }
      }
    }
    if (c.signal != 0) child.Signal(c.signal);
    if (!c.keys.empty()) child.Type(c.keys);
    int status = child.Wait();
    if (c.exitCode >= 0) {
      ASSERT_TRUE(WIFEXITED(status)) << status << child.Screen();
      EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << child.Screen();
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signal != 0 ? c.signal : SIGINT);
    }
    EXPECT_EQ(child.Modes(), modes);
    if (c.prompt == "Password: ") {
      EXPECT_NE(each.Read("telver.log").find("JANE ROE FAILED VALIDATION"), std::string::npos)
          << each.Read("telver.log");
    }
  }
}

}  // namespace
