// The exclusion list: which entries refuse which dial strings, the refusal
// screen, and the append after a validation.
#include "door/exclusion.h"

#include <gtest/gtest.h>

#include "bbsdata/doorcfg.h"
#include "tests/door/door_fixture.h"

namespace {

using doortest::DoorTest;
using doortest::Spelled;

class ExclusionDeathTest : public DoorTest {
 protected:
  // Whether the check of `number` against exclude.cfg refuses it: the
  // refusal ends the run (exit 0), a number that passes returns (exit 7).
  void ExpectRefused(const char* number, bool refused) {
    line.Type("\r");
    EXPECT_EXIT(
        {
          door::CheckExclusion(util::ShortStr(15, number));
          std::exit(7);
        },
        ::testing::ExitedWithCode(refused ? 0 : 7), "");
    line.keys.clear();
  }
};

// The three dial forms of 012-345-6789.
constexpr const char* kForm1 = "10123456789";
constexpr const char* kForm2 = "13456789";
constexpr const char* kForm3 = "3456789";

TEST_F(ExclusionDeathTest, EntriesRefuseTheNumbersThatBeginWithThem) {
  const struct {
    const char* name;
    std::string file;
    bool refuses[3];  // forms 1, 2, 3
  } rows[] = {
      {"empty file", "", {false, false, false}},
      {"long distance", "1\r\n", {true, true, false}},
      {"whole form 1", "10123456789\r\n", {true, false, false}},
      {"twelve digits", "101234567890\r\n", {false, false, false}},
      {"trailing blank", "3456789 \r\n", {false, false, false}},
      {"empty line in the middle", "555\r\n\r\n3456789\r\n", {false, false, true}},
      {"after character 26", "555\r\n\x1a" "3456789\r\n", {false, false, false}},
      {"last line without an end", "999\r\n345", {false, false, true}},
      {"lines ended by LF alone", "555\n3456789\n", {false, false, false}},
      {"LF alone, first entry matches", "1\n2\n", {false, false, false}},
  };
  const char* forms[] = {kForm1, kForm2, kForm3};
  for (const auto& row : rows) {
    for (int f = 0; f < 3; ++f) {
      SCOPED_TRACE(std::string(row.name) + ", form " + std::to_string(f + 1));
      WriteFile("exclude.cfg", row.file);
      ExpectRefused(forms[f], row.refuses[f]);
    }
  }
}

TEST_F(ExclusionDeathTest, RefusalScreenThenQuitWithoutModemStrings) {
  Terminal(1, 0);
  WriteFile("exclude.cfg", "1\r\n");
  bbsdata::DoorConfig.escapeString = "+++";
  RecordSent();
  line.TypeWhenSent("RETURN", "\r");
  EXPECT_EXIT(door::CheckExclusion(util::ShortStr(15, kForm1)), ::testing::ExitedWithCode(0), "");
  std::string expected =
      "\x1b[2J\x1b[H" +
      Markup({"\\cy  Sorry, but the number that you have entered has been excluded from TELVER's",
              "\\crcalling list.  There are three ways a number can be excluded:\\cr\\cr",
              "     1.\\ye  The number has already been used to validate another user.",
              "\\cr\\cy     2.\\ye  The number is long distance and the Sysop has excluded all long",
              "\\cr         distance calls.",
              "\\cr\\cy     3.\\ye  The Sysop has added the number to the exclusion list.\\cr\\cr\\cy",
              "       \\lm-\\cy If you find this to be an error, please contact the Sysop \\lm-\\cy\\cr\\cr",
              "\\cyPress [\\mgRETURN\\cy]"}) +
      "\r\n";
  std::string sent = Recorded();
  // The screen is cleared first; what the clear sends is the screens' own
  // matter, so only the start of it is fixed here.
  ASSERT_EQ(sent.substr(0, 4), "\x1b[2J");
  size_t body = sent.find("\x1b[0;36m  Sorry");
  ASSERT_NE(body, std::string::npos) << Spelled(sent);
  EXPECT_EQ(Spelled(sent.substr(body)), Spelled(expected.substr(expected.find("\x1b[0;36m  Sorry"))));
  EXPECT_EQ(sent.find("+++"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("telver.log"));
}

TEST_F(ExclusionDeathTest, MissingListIsTheFatalIoExit) {
  EXPECT_EXIT(door::CheckExclusion(util::ShortStr(15, kForm3)), ::testing::ExitedWithCode(2), "");
}

TEST_F(DoorTest, AppendAddsOneLineOnlyWhenAskedFor) {
  door::DialNumber = kForm2;
  WriteFile("exclude.cfg", "1\r\n\x1a");
  bbsdata::DoorConfig.excludeValidated = false;
  door::AppendExclusion();
  EXPECT_EQ(ReadFile("exclude.cfg"), "1\r\n\x1a");
  bbsdata::DoorConfig.excludeValidated = true;
  door::AppendExclusion();
  EXPECT_EQ(ReadFile("exclude.cfg"), "1\r\n13456789\r\n");
}

// However the file ends (as the door wrote it, as an editor left it, with a
// DOS end-of-file mark), the appended number becomes an entry of its own
// and the last entry before it stays one. (A last line ended by a line
// feed alone holds the line feed, so it refused nothing before either.)
TEST_F(ExclusionDeathTest, AppendedNumberAndTheLastEntryAreBothRefused) {
  const struct {
    const char* name;
    std::string before;
    std::string after;
    bool lastRefused = true;
  } rows[] = {
      {"CR LF", "1900\r\n5551234\r\n", "1900\r\n5551234\r\n3456789\r\n"},
      {"no line end", "1900\r\n5551234", "1900\r\n5551234\r\n3456789\r\n"},
      {"26 after CR LF", "1900\r\n5551234\r\n\x1a", "1900\r\n5551234\r\n3456789\r\n"},
      {"26 right after the digits", "1900\r\n5551234\x1a", "1900\r\n5551234\r\n3456789\r\n"},
      {"empty", "", "3456789\r\n", false},
      {"LF alone", "1900\r\n5551234\n", "1900\r\n5551234\n\r\n3456789\r\n", false},
  };
  bbsdata::DoorConfig.excludeValidated = true;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile("exclude.cfg", row.before);
    door::DialNumber = kForm3;
    door::AppendExclusion();
    EXPECT_EQ(Spelled(ReadFile("exclude.cfg")), Spelled(row.after));
    ExpectRefused("5551234", row.lastRefused);
    ExpectRefused(kForm3, true);
  }
}

using AppendDeathTest = DoorTest;

TEST_F(AppendDeathTest, AppendNeverCreatesTheList) {
  door::DialNumber = kForm2;
  bbsdata::DoorConfig.excludeValidated = true;
  EXPECT_EXIT(door::AppendExclusion(), ::testing::ExitedWithCode(2), "");
  EXPECT_FALSE(std::filesystem::exists("exclude.cfg"));
}

}  // namespace
