// telreset run as the host runs it: a real process in a sample BBS, with its
// clock set by libfaketime to 15 March 2026, noon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/userfile.h"
#include "tests/support/process.h"
#include "util/bytes.h"

namespace {

using test::Launch;
using test::Result;
using test::TempDir;

constexpr const char* kToday = "2026-03-15 12:00:00";

struct Date3 {
  uint8_t y, m, d;
};

// What a run should leave in the caller's record: the preset (0: nothing
// changes) and the expiry date the 30-day rule gives from 26-03-15.
struct Case {
  const char* name;
  std::vector<std::string> sample;  // options of make-sample-bbs
  std::vector<std::string> args;    // telreset's command line
  int preset;
  Date3 expiry;
};

const Case kCases[] = {
    {"expired yesterday", {"--expiry", "26-03-14"}, {"B"}, 2, {26, 5, 16}},
    {"expires today", {"--expiry", "26-03-15"}, {"B"}, 0, {}},
    {"expires tomorrow", {"--expiry", "26-03-16"}, {"B"}, 0, {}},
    // Day 0 of April is 31 March.
    {"day 0 of next month", {"--expiry", "26-04-00"}, {"B"}, 0, {}},
    {"empty expiry", {}, {"B"}, 0, {}},
    {"expired in 1993", {"--expiry", "93-05-07"}, {"A"}, 1, {26, 4, 16}},
    {"year 2000", {"--expiry", "00-06-01"}, {"A"}, 1, {26, 4, 16}},
    {"year byte 5", {"--expiry", "05-01-01"}, {"A"}, 1, {26, 4, 16}},
    {"year byte 30 is 2030", {"--expiry", "30-01-01"}, {"A"}, 0, {}},
    {"expiry written as year byte 126, passed", {"--expiry", "126-03-14"}, {"A"}, 1, {26, 4, 16}},
    {"expiry written as year byte 126, today", {"--expiry", "126-03-15"}, {"A"}, 0, {}},
    {"preset of day count 0", {"--expiry", "26-03-14"}, {"E"}, 5, {0, 0, 0}},
    {"preset of a year", {"--expiry", "26-03-14"}, {"D"}, 4, {27, 3, 21}},
    {"last preset", {"--expiry", "26-03-14"}, {"L"}, 12, {26, 5, 1}},
    {"lower-case letter", {"--expiry", "26-03-14"}, {"b"}, 2, {26, 5, 16}},
    {"several letters", {"--expiry", "26-03-14"}, {"DAB"}, 4, {27, 3, 21}},
    {"extra arguments ignored", {"--expiry", "26-03-14"}, {"b", "L"}, 2, {26, 5, 16}},
    {"no parameter", {"--expiry", "26-03-14"}, {}, 0, {}},
    {"empty parameter", {"--expiry", "26-03-14"}, {""}, 0, {}},
    {"M", {"--expiry", "26-03-14"}, {"M"}, 0, {}},
    {"Z", {"--expiry", "26-03-14"}, {"Z"}, 0, {}},
    {"digit", {"--expiry", "26-03-14"}, {"1"}, 0, {}},
    {"another caller, longer records",
     {"--expiry", "26-03-14", "--user", "3", "--record-size", "300"},
     {"C"},
     3,
     {26, 6, 16}},
    {"short records", {"--expiry", "26-03-14", "--record-size", "220"}, {"A"}, 1, {26, 4, 16}},
    {"several nodes", {"--expiry", "26-03-14", "--nodes", "3", "--node", "2"}, {"A"}, 1, {26, 4, 16}},
};

class TelresetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    faketime_ = test::FakeTimeLibrary();
    if (faketime_.empty()) GTEST_SKIP() << "libfaketime is not installed (Debian package libfaketime): skipped";
  }

  Result RunReset(const std::string& cwd, const std::vector<std::string>& args) {
    Launch l;
    l.argv = {test::BinPath("telreset")};
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.cwd = cwd;
    l.env = test::FakeTimeEnv(faketime_, kToday);
    l.env.push_back("RADEV=");
    return test::Run(l);
  }

  std::string faketime_;
};

// The user file as it must be after the run: the caller's record with the
// preset's access block, its call time limit as time left and the computed
// expiry; every other byte as before.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& before, const std::vector<uint8_t>& config, int32_t user,
                              int preset, Date3 expiry) {
  std::vector<uint8_t> after = before;
  if (preset == 0) return after;
  uint16_t recordSize = util::Load16(before, 2);
  size_t start = util::Load32(before, 4) + static_cast<size_t>(user - 1) * recordSize;
  std::span<uint8_t> rec = std::span<uint8_t>(after).subspan(start, recordSize);
  std::span<const uint8_t> block = std::span<const uint8_t>(config).subspan(
      bbsdata::cfg::presetBase + bbsdata::kPresetSize * preset + bbsdata::preset::access, bbsdata::kAccessBlockSize);
  for (size_t i = 0; i < block.size(); ++i) util::Store8(rec, bbsdata::user::access + i, block[i]);
  util::Store16(rec, bbsdata::user::timeLeft, util::Load16(block, bbsdata::access::callTimeLimit));
  util::Store8(rec, bbsdata::user::expiry, expiry.y);
  util::Store8(rec, bbsdata::user::expiry + 1, expiry.m);
  util::Store8(rec, bbsdata::user::expiry + 2, expiry.d);
  return after;
}

TEST_F(TelresetTest, AppliesThePresetOnlyWhenTheAccessHasExpired) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Result made = test::MakeSample(dir.path(), c.sample);
    ASSERT_EQ(made.code, 0) << made.output;
    std::vector<uint8_t> config = test::ReadAll(dir / "CONFIG.SL2");
    std::vector<uint8_t> before = test::ReadAll(dir / "USER.SL2");
    int32_t user = util::LoadI32(config, bbsdata::cfg::userNumber);

    Result r = RunReset(dir.path(), c.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, "");  // it prints nothing unless something fails
    std::vector<uint8_t> after = test::ReadAll(dir / "USER.SL2");
    EXPECT_EQ(after, Expected(before, config, user, c.preset, c.expiry));
    if (c.preset != 0) {
      ASSERT_NE(after, before);
    }
  }
}

// A second run after a reset to a preset of day count 0 finds the empty
// expiry date and leaves the user alone.
TEST_F(TelresetTest, AccessWithoutExpiryIsLeftAlone) {
  TempDir dir;
  ASSERT_EQ(test::MakeSample(dir.path(), {"--expiry", "26-03-14"}).code, 0);
  ASSERT_EQ(RunReset(dir.path(), {"E"}).code, 0);
  std::vector<uint8_t> once = test::ReadAll(dir / "USER.SL2");
  ASSERT_EQ(RunReset(dir.path(), {"A"}).code, 0);
  EXPECT_EQ(test::ReadAll(dir / "USER.SL2"), once);
}

// The console's message names CONFIG.SL2 whichever file failed; standard
// error (the output here holds both) names where CONFIG.SL2 was looked for,
// or the record file found and not opened, as for a text file: the node
// file in the data path and then beside CONFIG.SL2, the current folder
// here.
TEST_F(TelresetTest, MissingFilesAreReportedAndEndTheRunWithCode2) {
  const std::string opening = " for reading and writing: file not found (error 2)";
  struct Failure {
    const char* name;
    const char* removed;
    std::vector<std::string> named;  // DIR for the sample's folder
  } failures[] = {
      {"no CONFIG.SL2",
       "CONFIG.SL2",
       {"cannot find CONFIG.SL2 in the current folder (DIR) nor in RADEV (not set): file not found (error 2)"}},
      {"no USER.SL2", "USER.SL2", {"cannot open DIR/USER.SL2" + opening}},
      {"no NODES.SL2", "NODES.SL2", {"cannot open DIR/NODES.SL2" + opening, "cannot open NODES.SL2" + opening}},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    ASSERT_EQ(test::MakeSample(dir.path(), {"--expiry", "26-03-14"}).code, 0);
    std::vector<uint8_t> before = test::ReadAll(dir / "USER.SL2");
    ASSERT_EQ(unlink((dir / f.removed).c_str()), 0);
    Result r = RunReset(dir.path(), {"A"});
    EXPECT_EQ(r.code, 2);
    std::string named;
    for (std::string line : f.named) {
      if (size_t at = line.find("DIR"); at != std::string::npos) line.replace(at, 3, dir.path());
      named += "telreset: " + line + "\n";
    }
    ASSERT_TRUE(r.output.starts_with(named)) << r.output;
    EXPECT_THAT(r.output.substr(named.size()),
                ::testing::MatchesRegex("\r?\nTELRESET ERROR: Unable to open CONFIG\\.SL2\r?\n"
                                        "READ Error 103 on file.*"));
    if (std::string(f.removed) != "USER.SL2") {
      EXPECT_EQ(test::ReadAll(dir / "USER.SL2"), before);
    }
  }
}

TEST_F(TelresetTest, AConfigurationOfTheWrongSizeEndsWithCode1) {
  TempDir dir;
  ASSERT_EQ(test::MakeSample(dir.path(), {"--expiry", "26-03-14"}).code, 0);
  std::vector<uint8_t> before = test::ReadAll(dir / "USER.SL2");
  std::vector<uint8_t> config = test::ReadAll(dir / "CONFIG.SL2");
  config.pop_back();
  ASSERT_TRUE(test::WriteAll(dir / "CONFIG.SL2", config));
  Result r = RunReset(dir.path(), {"A"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.output, ::testing::HasSubstr("Version mismatch -- Please run CONFIG program"));
  EXPECT_EQ(test::ReadAll(dir / "USER.SL2"), before);
}

// Several nodes reset their callers at the same moment on one USER.SL2:
// each node has its own CONFIG.SL2 naming its caller and the shared data
// path. Every update arrives and no other record is touched.
TEST_F(TelresetTest, NodesResettingAtOnceLoseNothing) {
  constexpr int kNodes = 8;
  constexpr int kUsers = 10;
  TempDir root;
  std::string shared = root / "data";
  ASSERT_EQ(test::MakeSample(shared, {"--expiry", "26-03-14", "--nodes", std::to_string(kNodes), "--users",
                                      std::to_string(kUsers)})
                .code,
            0);
  std::vector<uint8_t> config = test::ReadAll(shared + "/CONFIG.SL2");
  std::vector<uint8_t> expected = test::ReadAll(shared + "/USER.SL2");
  static const Date3 kExpiry[] = {{26, 4, 16}, {26, 5, 16}, {26, 6, 16}, {27, 3, 21},
                                  {0, 0, 0},   {26, 3, 23}, {26, 4, 0},  {26, 9, 16}};
  std::vector<std::string> nodeDirs;
  for (int k = 1; k <= kNodes; ++k) {
    std::string nodeDir = root / ("node" + std::to_string(k));
    Result made = test::MakeSample(nodeDir, {"--config-only", "--nodes", std::to_string(kNodes), "--node",
                                             std::to_string(k), "--user", std::to_string(k), "--data-path", shared});
    ASSERT_EQ(made.code, 0) << made.output;
    nodeDirs.push_back(nodeDir);
    expected = Expected(expected, config, k, k, kExpiry[k - 1]);
  }

  std::vector<std::pair<pid_t, int>> running;
  for (int k = 1; k <= kNodes; ++k) {
    Launch l;
    l.argv = {test::BinPath("telreset"), std::string(1, static_cast<char>('A' + k - 1))};
    l.cwd = nodeDirs[k - 1];
    l.env = test::FakeTimeEnv(faketime_, kToday);
    int fd = -1;
    pid_t pid = test::Start(l, fd);
    ASSERT_GT(pid, 0);
    running.emplace_back(pid, fd);
  }
  for (auto [pid, fd] : running) {
    Result r = test::Finish(pid, fd);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, "");
  }
  EXPECT_EQ(test::ReadAll(shared + "/USER.SL2"), expected);
}

}  // namespace
