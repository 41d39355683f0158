// exclude.cfg read before the dial: the entries that refuse a number in
// each dial form and those that pass it, and a missing list; nothing
// reaches the modem either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/callback_fixture.h"

namespace {

using namespace e2etest;

// The number 012-345-6789 is dialled as 10123456789 (form 1), 13456789
// (form 2) or 3456789 (form 3).
struct ExclusionCase {
  const char* name;
  // An empty string is a different case from nullptr: the list is then there but has no entries.
  const char* file;  // nullptr: no exclude.cfg
  char form;
  // Not looked at when file is nullptr, because that row ends before any entry could refuse or
  // pass.
  bool refused;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ExclusionCase; failures then show the row's name instead of its raw bytes.
void PrintTo(const ExclusionCase& row, std::ostream* os) { *os << row.name; }

class ExcludeListTest : public CallbackRun, public ::testing::WithParamInterface<ExclusionCase> {};

TEST_P(ExcludeListTest, ListRefusesOrPasses) {
  const ExclusionCase& row = GetParam();
  Make();
  // The list is put in place after Make has set up the folder and before Start, so the door finds
  // this row's version from its first read.
  if (row.file == nullptr) {
    std::filesystem::remove(dir.File("exclude.cfg"));
  } else {
    dir.Write("exclude.cfg", row.file);
  }
  Start(Clock::NoWaits);
  ToDialForm();
  // Marks the output from before the key is typed. Expect moves seen_ forward, so the checks at
  // the end need this copy to cover everything that followed the choice.
  const size_t chosen = seen_;
  run.caller.Type(std::string(1, row.form));
  if (row.file == nullptr) {
    EXPECT_EQ(End(), 2);
  } else if (row.refused) {
    Expect(
        "  Sorry, but the number that you have entered has been excluded from TELVER's\r\ncalling list.  "
        "There are three ways a number can be excluded:\r\n\r\n     1.  The number has already been used");
    Expect("please contact the Sysop -\r\n\r\nPress [RETURN]");
    run.caller.Type("\r");
    EXPECT_EQ(End(), 0);
  } else {
    // A number that passes gets as far as this menu, and q leaves from it, so the passing rows end
    // without a dial too.
    Expect(kCallNoteMenu);
    run.caller.Type("q");
    EXPECT_EQ(End(), 0);
    EXPECT_EQ(Rest(seen_), "Quit");
    EXPECT_EQ(Rest(chosen).find("excluded"), std::string::npos);
  }
  // Nothing reached the modem: its strings would show as data here.
  EXPECT_EQ(Rest(chosen).find("+++"), std::string::npos);
  EXPECT_EQ(Rest(chosen).find("ATDT"), std::string::npos);
  // Only the arrival is logged: neither a refusal nor quitting counts as a failed validation.
  EXPECT_EQ(LogMessages(dir), std::vector<std::string>{"JANE ROE entered TELVER"});
  if (row.file != nullptr) {
    EXPECT_EQ(dir.Read("exclude.cfg"), row.file);
  }
}

// The entry 1 refuses 10123456789 and 13456789, which both begin with it, but passes 3456789. The
// \x1a literal is split from the digits after it because a hex escape takes in every hex digit
// that follows.
INSTANTIATE_TEST_SUITE_P(Lists, ExcludeListTest,
                         ::testing::Values(ExclusionCase{"OneRefusesForm1", "1\r\n", '1', true},
                                           ExclusionCase{"OneRefusesForm2", "1\r\n", '2', true},
                                           ExclusionCase{"OnePassesForm3", "1\r\n", '3', false},
                                           ExclusionCase{"FullNumberRefusesForm1", "555\r\n10123456789\r\n", '1', true},
                                           ExclusionCase{"FullNumberPassesForm2", "10123456789\r\n", '2', false},
                                           ExclusionCase{"FullNumberPassesForm3", "10123456789\r\n", '3', false},
                                           ExclusionCase{"TwelveDigitsPass", "101234567890\r\n", '1', false},
                                           ExclusionCase{"TrailingBlankPasses", "3456789 \r\n", '3', false},
                                           ExclusionCase{"LineAfterEndOfFileMarkPasses",
                                                         "555\r\n\x1a"
                                                         "3456789\r\n",
                                                         '3', false},
                                           ExclusionCase{"EmptyLineRefusesNothing", "555\r\n\r\n", '3', false},
                                           ExclusionCase{"LineAfterEmptyLineRefuses", "555\r\n\r\n3456789\r\n", '3',
                                                         true},
                                           ExclusionCase{"EmptyFilePasses", "", '1', false},
                                           ExclusionCase{"LineFeedsAloneAreOneLine", "3456789\n1\n", '3', false},
                                           ExclusionCase{"MissingFileEndsWithTwo", nullptr, '1', false}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
