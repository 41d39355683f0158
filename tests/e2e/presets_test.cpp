// The preset letter of telver.cfg chooses the upgrade a validated callback
// writes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/e2e/callback_fixture.h"

namespace {

using namespace e2etest;

// Preset letters of telver.cfg: A and L are applied, M and Z change nothing
// and still count as a success; a preset of 0 days gives no expiry date.
struct PresetRun {
  const char* name;
  const char* letter;
  int preset;  // 0: no change
  bool zeroDays;
};

void PrintTo(const PresetRun& row, std::ostream* os) { *os << row.name; }

class PresetsTest : public CallbackRun, public ::testing::WithParamInterface<PresetRun> {};

TEST_P(PresetsTest, LetterChoosesTheUpgrade) {
  const PresetRun& row = GetParam();
  Make({}, std::string(row.letter) + "\r\nATDT\r\n+++\r\nATH0\r\nTRUE\r\n");
  if (row.zeroDays) PatchConfig(PresetAt(row.preset), {0, 0});
  Start(Clock::Fast, ",autoanswer");
  ToCallNote('1');
  util::PackedDate early = row.preset ? host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(row.preset)))
                                      : util::PackedDate{};
  ToPasswordPrompt();
  run.caller.Type("secret\r");
  EXPECT_EQ(End(), 0);
  Bytes after = Users();
  if (row.preset == 0) {
    EXPECT_EQ(after, usersBefore);
    EXPECT_EQ(LogMessages(dir).back(), "JANE ROE VALIDATED at 0123456789");
  } else {
    util::PackedDate late = host::ComputeExpiryDate(util::LoadI16(Config(), PresetAt(row.preset)));
    if (row.zeroDays) {
      EXPECT_EQ(early, util::PackedDate{});
    }
    Bytes withEarly = Upgraded(usersBefore, Config(), 1, row.preset, "012-345-6789", early);
    Bytes withLate = Upgraded(usersBefore, Config(), 1, row.preset, "012-345-6789", late);
    EXPECT_TRUE(after == withEarly || after == withLate) << Differences(after, withLate);
    EXPECT_EQ(LogMessages(dir).back(), "JANE ROE VALIDATED at 012-345-6789");
  }
  EXPECT_EQ(dir.Read("exclude.cfg"), "10123456789\r\n");
}

INSTANTIATE_TEST_SUITE_P(Letters, PresetsTest,
                         ::testing::Values(PresetRun{"A", "A", 1, false}, PresetRun{"L", "l", 12, false},
                                           PresetRun{"M", "M", 0, false}, PresetRun{"Z", "Z", 0, false},
                                           PresetRun{"ZeroDays", "B", 2, true}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
