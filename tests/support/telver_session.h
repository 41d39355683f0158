// One telver run for end-to-end tests: a sample BBS made by make-sample-bbs
// in a fresh temporary folder, telver started there as a real process on
// the simulated telnet line (HOSTCOMM=telnet:127.0.0.1:0), and a telnet
// client on the port the line names, as the caller.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/telnet_client.h"

namespace test {

// The messages of telver.log, each line checked for its form: the date
// with `separator` between its parts, the time, " - ", the message.
inline std::vector<std::string> LogMessages(const TempDir& dir, const char* separator = "-") {
  std::vector<std::string> out;
  std::string log = dir.Read("telver.log");
  std::string pattern = std::string(R"(( \d|\d\d)X\d\dX\d\d \d{1,2}:\d{1,2} - ([^\r]*)\r\n)");
  for (char& c : pattern)
    if (c == 'X') c = separator[0];
  std::regex line(pattern);
  auto begin = std::sregex_iterator(log.begin(), log.end(), line);
  size_t covered = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    EXPECT_EQ(static_cast<size_t>(it->position()), covered) << "odd text in telver.log: " << log;
    covered = static_cast<size_t>(it->position() + it->length());
    out.push_back((*it)[2]);
  }
  EXPECT_EQ(covered, log.size()) << log;
  return out;
}

class TelverSession {
 public:
  // Starts telver in `dir` with `args`; `hostcomm` is the HOSTCOMM value
  // (empty: no service, local mode); `env` adds NAME=VALUE entries.
  bool Start(const std::string& dir, const std::vector<std::string>& args = {},
             const std::string& hostcomm = "telnet:127.0.0.1:0", std::vector<std::string> env = {}) {
    if (!hostcomm.empty()) env.push_back("HOSTCOMM=" + hostcomm);
    return door.Start(BinPath("telver"), args, dir, env);
  }
  // Waits for the line's "Waiting for a caller on 127.0.0.1:PORT" and
  // connects the caller there.
  bool ConnectCaller() {
    const std::string marker = "Waiting for a caller on 127.0.0.1:";
    if (!door.WaitForOutput(marker)) return false;
    size_t at = door.Output().find(marker) + marker.size();
    if (!door.WaitForOutput("\n", 30000, at)) return false;
    int number = std::atoi(door.Output().c_str() + at);
    if (number <= 0 || number >= 65536) return false;
    port = static_cast<uint16_t>(number);
    return caller.Connect(port);
  }

  ChildProcess door;
  uint16_t port = 0;  // where the line listens, once the caller is connected
  TelnetClient caller;
};

}  // namespace test
