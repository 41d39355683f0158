// Shared set-up of the door's in-process tests: the recording fake of the
// host service in place of the caller's line, a clean configuration image
// with the caller's terminal flags, what the local console shows captured
// from the process's standard output, and a temporary current directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/userfile.h"
#include "door/markup.h"
#include "door/run.h"
#include "host/remoteio.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "tests/support/console_capture.h"
#include "tests/support/fake_hostcomm.h"
#include "tests/support/fast_clock.h"
#include "tests/support/spelled.h"
#include "tests/support/temp_folder.h"

namespace doortest {

using test::ConsoleCapture;
using test::ClockMs;
using test::FastClock;

using test::Spelled;

class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempFolder("door-test");
    ASSERT_FALSE(dir_.empty());
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    bbsdata::BbsConfig.fill(0);
    bbsdata::CurrentUser.fill(0);
    host::RemoteIoStartup();
    door::RunStartup();
    line.calls.clear();
    line.onCall = &Guard;
    door::CsiPrefix = "\x1b[";
    door::DialNumber.Clear();
    door::DialStarted = false;
    door::Validated = false;
    platform::console::SetAttr({3, 0, false});
  }
  void TearDown() override {
    std::filesystem::current_path(saved_cwd_);
    std::filesystem::remove_all(dir_);
  }

  void Terminal(uint8_t ansi, uint8_t rip) {
    bbsdata::BbsConfig[bbsdata::cfg::ansi] = ansi;
    bbsdata::BbsConfig[bbsdata::cfg::rip] = rip;
  }
  void WriteFile(const std::string& name, std::string_view bytes) { std::ofstream(name, std::ios::binary) << bytes; }
  std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // From now on the caller's bytes also go to a file, so that a death test
  // can compare what was sent before the run ended. `dropAfter` > 0 drops
  // the carrier once that many bytes have reached the caller.
  void RecordSent(size_t dropAfter = 0) {
    std::string path = (dir_ / "sent.bytes").string();
    line.onCall = [path, dropAfter](test::FakeHostComm& f, const platform::Registers& r) {
      Guard(f, r);
      std::string bytes = test::FakeHostComm::BytesSent(r);
      if (!bytes.empty()) {
        std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
      }
      if (dropAfter > 0 && f.sent.size() >= dropAfter) f.carrier = false;
    };
  }
  std::string Recorded() { return ReadFile((dir_ / "sent.bytes").string()); }

  // What WriteMarkup sends for these texts, one after the other, on a line
  // of its own: the expected bytes of a screen written from its texts.
  static std::string Markup(std::initializer_list<std::string_view> texts) {
    test::FakeHostComm scratch;
    for (std::string_view t : texts) door::WriteMarkup(t);
    return scratch.sent;
  }

  // A door that waits for a key the test never types would poll for ever.
  static void Guard(test::FakeHostComm& f, const platform::Registers&) {
    if (f.calls.size() > 500'000) {
      std::fputs("the door is still waiting for a key: the test typed too few\n", stderr);
      std::abort();
    }
  }

  test::FakeHostComm line;
  ConsoleCapture console;
  std::filesystem::path dir_;
  std::filesystem::path saved_cwd_;
};

}  // namespace doortest
