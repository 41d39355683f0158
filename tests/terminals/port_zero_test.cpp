// telver on a serial line whose CONFIG.SL2 names comm port 0: the door
// asks the host's service to open no port, yet the service serves the
// caller's line all the same, carrier and keys. Here the line is a real
// pseudo-terminal, which has no modem lines: the first call can never be
// seen to end, so the door must refuse to dial over it, whatever the port
// number, and never ask for the password on the call the caller made.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/telver_session.h"

namespace {

using Clock = std::chrono::steady_clock;

// The caller's end of the line: the master side of a pseudo-terminal.
class PtyCaller {
 public:
  ~PtyCaller() {
    if (master_ >= 0) ::close(master_);
  }
  bool Open() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
    device_ = ::ptsname(master_);
    return true;
  }
  const std::string& Device() const { return device_; }
  // Reads until `text` comes, or `otherwise`: false then, or at the deadline.
  bool WaitFor(const std::string& text, const std::string& otherwise = "", int ms = 30000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (screen_.find(text, seen_) == std::string::npos) {
      if (!otherwise.empty() && screen_.find(otherwise, seen_) != std::string::npos) return false;
      if (!test::ReadSomeBefore(master_, screen_, deadline)) return false;
    }
    seen_ = screen_.find(text, seen_) + text.size();
    return true;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  const std::string& Screen() const { return screen_; }

 private:
  int master_ = -1;
  std::string device_;
  std::string screen_;
  size_t seen_ = 0;
};

TEST(PortZeroTest, TheFirstCallMustEndOnAServedLineWhateverThePort) {
  test::TempDir dir;
  ASSERT_TRUE(test::MakeSampleBbs(dir.Path(), {"--ansi", "0", "--port", "0"}));
  const std::string usersBefore = dir.Read("USER.SL2");
  const std::string listBefore = dir.Read("exclude.cfg");
  const std::string library = test::FakeTimeLibrary();
  ASSERT_FALSE(library.empty()) << "libfaketime (Debian package libfaketime) is needed";
  PtyCaller caller;
  ASSERT_TRUE(caller.Open());
  test::TelverSession run;
  // Twenty times faster clocks: the wait for the carrier to fall is short.
  ASSERT_TRUE(run.Start(dir.Path(), {}, "serial:" + caller.Device(), {"LD_PRELOAD=" + library, "FAKETIME=+0 x20"}));

  auto expect = [&](const std::string& text) {
    ASSERT_TRUE(caller.WaitFor(text)) << "waiting for:\n"
                                      << text << "\ngot:\n"
                                      << caller.Screen() << "\nconsole:\n"
                                      << run.door.Output();
  };
  expect("Press [RETURN]");
  caller.Type("\r");
  expect("(C)ontinue, (E)dit #, (Q)uit: ");
  caller.Type("c");
  expect("Choose (1");
  caller.Type("1");
  expect("(C)ontinue or (Q)uit: ");
  caller.Type("c");
  // The caller never hangs up, and the line cannot hang up: no callback,
  // and no password asked on this call.
  ASSERT_TRUE(caller.WaitFor("could not hang up this call", "Please enter your Password: "))
      << caller.Screen() << "\nconsole:\n"
      << run.door.Output();
  EXPECT_NE(caller.Screen().find("The BBS could not hang up this call and so cannot call you back;"),
            std::string::npos);
  EXPECT_EQ(run.door.Wait(), 0) << run.door.Output();
  EXPECT_NE(run.door.Output().find("Neither the escape nor hanging up ended the first call"), std::string::npos)
      << run.door.Output();
  EXPECT_EQ(caller.Screen().find("ATDT"), std::string::npos) << caller.Screen();
  EXPECT_EQ(caller.Screen().find("Please enter your Password"), std::string::npos) << caller.Screen();
  EXPECT_EQ(test::LogMessages(dir),
            (std::vector<std::string>{"JANE ROE entered TELVER", "JANE ROE FAILED VALIDATION at 0123456789"}));
  EXPECT_EQ(dir.Read("USER.SL2"), usersBefore);
  EXPECT_EQ(dir.Read("exclude.cfg"), listBefore);
}

}  // namespace
