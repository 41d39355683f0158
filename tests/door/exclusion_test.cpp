// The exclusion list: which entries refuse which dial strings, the refusal
// screen, and the append after a validation.
#include "door/exclusion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "bbsdata/doorcfg.h"
#include "bbsdata/userfile.h"
#include "platform/sys.h"
#include "tests/door/door_fixture.h"

namespace {

using doortest::DoorTest;
using doortest::Spelled;

class ExclusionTest : public DoorTest {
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
using ExclusionDeathTest = ExclusionTest;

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
      {"after character 26",
       "555\r\n\x1a"
       "3456789\r\n",
       {false, false, false}},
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

// The board's area code set: an entry shaped as one line names it (eleven
// digits beginning with 1 as they stand, ten digits after a 1, a local one
// of seven digits or 1 and seven as the line of the board's own area) and
// refuses every form of it, and no other line; any other entry stays a
// prefix of the dialled number.
TEST_F(ExclusionDeathTest, WithTheAreaCodeWholeEntriesRefuseEveryForm) {
  const struct {
    const char* name;
    const char* area;
    const char* phone;  // the confirmed digits
    std::string file;
    bool refuses[3];  // forms 1, 2, 3 of the phone
  } rows[] = {
      {"whole entry", "012", "0123456789", "10123456789\r\n", {true, true, true}},
      {"form 2 entry names the whole line", "012", "0123456789", "13456789\r\n", {true, true, true}},
      {"form 3 entry names the whole line", "012", "0123456789", "3456789\r\n", {true, true, true}},
      // Forms 2 and 3 are not offered for it: the entry is the board's line.
      {"form 3 entry, another area's number", "012", "5553456789", "3456789\r\n", {false, false, false}},
      {"form 2 entry, another area's form 1", "012", "3456789012", "13456789\r\n", {false, false, false}},
      {"ten digits", "012", "0123456789", "0123456789\r\n", {true, true, true}},
      {"form 2 entry with a blank", "012", "0123456789", "13456789 \r\n", {false, false, false}},
      {"eight digits not from 1", "012", "0123456789", "03456789\r\n", {false, false, false}},
      {"six digits stay a prefix", "012", "0123456789", "345678\r\n", {false, false, true}},
      {"form 3 entry without the area code", "", "0123456789", "3456789\r\n", {false, false, true}},
      {"whole entry of another area", "012", "0123456789", "15553456789\r\n", {false, false, false}},
      {"whole entry with a blank", "012", "0123456789", "10123456789 \r\n", {false, false, false}},
      {"without the area code", "", "0123456789", "10123456789\r\n", {true, false, false}},
      {"ten digits without the area code", "", "0123456789", "0123456789\r\n", {true, false, false}},
      {"form 2 without the area code is a prefix", "", "3456789012", "13456789\r\n", {true, false, false}},
  };
  for (const auto& row : rows) {
    bbsdata::DoorConfig.areaCode = row.area;
    bbsdata::SetUserPhone(bbsdata::CurrentUser, row.phone);
    const util::ShortStr digits(15, row.phone);
    util::ShortStr forms[3] = {util::ShortStr(15, "1"), util::ShortStr(15, "1"), util::ShortStr(15, digits.From(4))};
    forms[0].Append(digits.View());
    forms[1].Append(digits.From(4));
    for (int f = 0; f < 3; ++f) {
      SCOPED_TRACE(std::string(row.name) + ", form " + std::to_string(f + 1));
      WriteFile("exclude.cfg", row.file);
      line.Type("\r");
      EXPECT_EXIT(
          {
            door::CheckExclusion(forms[f]);
            std::exit(7);
          },
          ::testing::ExitedWithCode(row.refuses[f] ? 0 : 7), "");
      line.keys.clear();
    }
  }
  bbsdata::DoorConfig.areaCode.Clear();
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

TEST_F(ExclusionTest, AppendAddsOneLineOnlyWhenAskedFor) {
  door::DialNumber = kForm2;
  WriteFile("exclude.cfg", "1\r\n\x1a");
  bbsdata::DoorConfig.excludeValidated = false;
  door::AppendExclusion();
  EXPECT_EQ(ReadFile("exclude.cfg"), "1\r\n\x1a");
  bbsdata::DoorConfig.excludeValidated = true;
  door::AppendExclusion();
  EXPECT_EQ(ReadFile("exclude.cfg"), "1\r\n13456789\r\n");
}

// With the area code, whichever form was dialled, the whole number alone
// is appended: it refuses every form of the line, and no other line.
TEST_F(ExclusionTest, AppendAddsTheWholeNumberAloneWithTheAreaCode) {
  bbsdata::DoorConfig.excludeValidated = true;
  bbsdata::DoorConfig.areaCode = "012";
  bbsdata::SetUserPhone(bbsdata::CurrentUser, "0123456789");
  const struct {
    const char* form;
    const char* appended;
  } rows[] = {{kForm3, "10123456789\r\n"}, {kForm2, "10123456789\r\n"}, {kForm1, "10123456789\r\n"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.form);
    WriteFile("exclude.cfg", "555\r\n");
    door::DialNumber = row.form;
    ASSERT_TRUE(door::ClaimNumber());
    door::AppendExclusion();
    EXPECT_EQ(ReadFile("exclude.cfg"), std::string("555\r\n") + row.appended);
  }
  bbsdata::DoorConfig.areaCode.Clear();
}

// The number listed by another node between the first check and the
// upgrade: one sentence, the run ends, nothing is appended.
TEST_F(ExclusionDeathTest, NumberListedMeanwhileEndsTheRun) {
  bbsdata::DoorConfig.excludeValidated = true;
  door::DialNumber = kForm1;
  WriteFile("exclude.cfg", "555\r\n");
  door::CheckExclusion(door::DialNumber);
  WriteFile("exclude.cfg", "555\r\n10123456789\r\n");
  RecordSent();
  EXPECT_EXIT(
      {
        door::ClaimNumber();
        std::exit(7);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Recorded(), Markup({"\\cr\\cr\\cySorry, while we called you this number was used to validate another "
                                "user,\\crso your access has not been changed.\\cr"}));
  EXPECT_EQ(ReadFile("exclude.cfg"), "555\r\n10123456789\r\n");
}

// Another holder keeps the list's append lock past the bounded wait: the
// claim gives up holding nothing; once free, the claim holds it against
// every other appender until the append.
TEST_F(ExclusionTest, ClaimWaitsForTheListsLockAndHoldsIt) {
  platform::sys::ScopedTable clock(doortest::FastClock());
  bbsdata::DoorConfig.excludeValidated = true;
  door::DialNumber = kForm3;
  WriteFile("exclude.cfg", "");
  int other = ::open("exclude.cfg", O_RDWR);
  ASSERT_GE(other, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &fl), 0);
  EXPECT_FALSE(door::ClaimNumber());
  fl.l_type = F_UNLCK;
  ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &fl), 0);

  ASSERT_TRUE(door::ClaimNumber());
  fl.l_type = F_WRLCK;
  EXPECT_NE(::fcntl(other, F_OFD_SETLK, &fl), 0) << "the claim let go of the lock";
  door::AppendExclusion();
  // The record's write-back still belongs to the step.
  EXPECT_NE(::fcntl(other, F_OFD_SETLK, &fl), 0) << "the append let go of the lock";
  door::EndClaim();
  EXPECT_EQ(::fcntl(other, F_OFD_SETLK, &fl), 0) << "the step's end kept the lock";
  ::close(other);
  EXPECT_EQ(ReadFile("exclude.cfg"), "3456789\r\n");
}

// The record could not be written after its number was listed: the list
// is as it was before the append, however it ended, down to the line end
// the append had put in front of the entry.
TEST_F(ExclusionTest, TakeBackCutsTheListToItsLengthBeforeTheEntry) {
  bbsdata::DoorConfig.excludeValidated = true;
  bbsdata::DoorConfig.areaCode = "012";
  bbsdata::SetUserPhone(bbsdata::CurrentUser, "0123456789");
  door::DialNumber = kForm3;
  for (const std::string before : {"", "1900\r\n", "1900\r\n5551234", "1900\r\n5551234\r\n\x1a"}) {
    SCOPED_TRACE(Spelled(before));
    WriteFile("exclude.cfg", before);
    ASSERT_TRUE(door::ClaimNumber());
    door::AppendExclusion();
    ASSERT_TRUE(ReadFile("exclude.cfg").ends_with("10123456789\r\n"));
    door::TakeBackNumber();
    door::ReleaseClaim();
    // A mark within the last bytes was cut when the list was opened.
    EXPECT_EQ(Spelled(ReadFile("exclude.cfg")), Spelled(before.substr(0, before.find('\x1a'))));
  }
  bbsdata::DoorConfig.areaCode.Clear();
}

// An end-of-file mark that the append does not cut (one before the last
// 128 bytes) would hide the entry: the claim refuses the validation, says
// so, and writes nothing. A mark within the last 128 bytes is cut.
TEST_F(ExclusionDeathTest, MarkBeforeTheLastBytesEndsTheRun) {
  bbsdata::DoorConfig.excludeValidated = true;
  door::DialNumber = kForm1;
  const std::string sentence =
      Markup({"\\cr\\cr\\cySorry, our list of validated numbers needs the Sysop's "
              "attention,\\crso your access has not been changed.\\cr"});
  std::string told;
  RecordSent();
  for (size_t from : {127u, 128u, 129u, 400u}) {
    SCOPED_TRACE(std::to_string(from) + " bytes from the mark to the end");
    const std::string list = "555\r\n\x1a" + std::string(from - 2, '\r') + "\n";
    WriteFile("exclude.cfg", list);
    const bool refused = from > 128;
    EXPECT_EXIT(
        {
          door::ClaimNumber();
          std::exit(7);
        },
        ::testing::ExitedWithCode(refused ? 0 : 7), "");
    if (refused) told += sentence;
    EXPECT_EQ(Recorded(), told);
    if (refused) {
      EXPECT_EQ(ReadFile("exclude.cfg"), list);
    } else {
      EXPECT_EQ(ReadFile("exclude.cfg"), "555\r\n");
    }
  }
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
    door::EndClaim();
    EXPECT_EQ(Spelled(ReadFile("exclude.cfg")), Spelled(row.after));
    ExpectRefused("5551234", row.lastRefused);
    ExpectRefused(kForm3, true);
  }
}

TEST_F(ExclusionDeathTest, AppendNeverCreatesTheList) {
  door::DialNumber = kForm2;
  bbsdata::DoorConfig.excludeValidated = true;
  EXPECT_EXIT(door::AppendExclusion(), ::testing::ExitedWithCode(2), "");
  EXPECT_FALSE(std::filesystem::exists("exclude.cfg"));
}

}  // namespace
