// The confirmation screen with the stored number, Edit #, the ten-digit
// rule and the three dial forms.
#include "door/phone.h"

#include <gtest/gtest.h>

#include "bbsdata/userfile.h"
#include "door/run.h"
#include "tests/door/door_fixture.h"

namespace {

using doortest::DoorTest;
using doortest::Spelled;

// Follows a phone number from its stored form through cleaning, display and editing to the digits
// that are dialled. The text helpers are checked alone, without the fixture. The screen tests
// store a number for the current user, queue the caller's keys, run ConfirmNumber or
// ChooseDialNumber, then compare the text sent and the number left in the record. Keys that depend
// on a prompt are tied to its text with TypeWhenSent.
util::ShortStr S(std::string_view text) { return util::ShortStr(255, text); }

TEST(PhoneTextTest, DigitsOnlyFormatPhoneUpperCased) {
  // FormatPhone puts in both dashes whatever the length, so no digits give "--" and 01234 gives
  // 012-34-. It stops after ten digits: 10123456789 loses its final 9, although DigitsOnly keeps
  // all eleven.
  struct {
    const char* in;
    const char* digits;
    const char* formatted;  // FormatPhone of the digits
  } cases[] = {
      {"(012) 345-6789", "0123456789", "012-345-6789"},
      {"10123456789", "10123456789", "101-234-5678"},
      {"", "", "--"},
      {"12a", "12", "12--"},
      {"01234", "01234", "012-34-"},
      {"x0y1z2-3456789", "0123456789", "012-345-6789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(door::DigitsOnly(S(c.in)), c.digits);
    EXPECT_EQ(door::FormatPhone(door::DigitsOnly(S(c.in))), c.formatted);
  }
  // Only a to z change: the byte E4 stays as it is, and so does the brace that follows z in ASCII.
  EXPECT_EQ(door::UpperCased(S("ab\xe4z{1")), "AB\xe4Z{1");
}

class PhoneTest : public DoorTest {
 protected:
  // Stores the text as given, so a test can start from a form that ConfirmNumber has yet to tidy.
  void StoredPhone(std::string_view phone) { bbsdata::SetUserPhone(bbsdata::CurrentUser, phone); }
  std::string Phone() { return bbsdata::UserPhone(bbsdata::CurrentUser).Str(); }
  // The confirmation screen without ANSI or RIP, showing `phone`.
  static std::string Screen(std::string_view phone) {
    return "Our system will try to call you back at this number: " + std::string(phone) +
           "  If this \r\nnumber is incorrect, please choose (E)dit # to change the phone number\r\n\r\n\r\n"
           "(C)ontinue, (E)dit #, (Q)uit: ";
  }
  // The line break at the end is the one WaitForReturn sends after its prompt.
  static constexpr std::string_view kNote =
      "\r\n\r\nNOTE: Your phone # must contain atleast 10 digits! (012-345-6789)\r\n\r\nPress [RETURN]\r\n";
  static constexpr std::string_view kEditPrompt = "\r\n\r\nEnter Phone # (###-###-####): ";
};

// ConfirmNumber writes the dashed form back to the record, so what is shown and what is stored
// agree afterwards. An eleven-digit number is cut to its first ten, even when it starts with 1.
TEST_F(PhoneTest, StoredNumberIsNormalised) {
  struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"(012)3456789", "012-345-6789"},
      {"012 345 6789", "012-345-6789"},
      {"10123456789", "101-234-5678"},
      {"0123456789", "012-345-6789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    StoredPhone(c.stored);
    line.sent.clear();
    line.Type("c");
    door::ConfirmNumber();
    EXPECT_EQ(Spelled(line.sent), Spelled(Screen(c.shown) + "Continue"));
    EXPECT_EQ(Phone(), c.shown);
    // The menu's prompt ends in light red; what follows is typed in cyan.
    EXPECT_EQ(platform::console::GetAttr().fg, 3);
  }
}

TEST_F(PhoneTest, FewerThanTenDigitsBringTheNote) {
  StoredPhone("(012) 345-67");
  line.Type("c");
  // The first RETURN ends the note, e opens the line input, the ten digits end with the second
  // RETURN, and c accepts the new number.
  line.TypeWhenSent("(012-345-6789)\r\n\r\nPress [RETURN]", "\re0123456789\rc");
  door::ConfirmNumber();
  // The stored number has eight digits. The refused number stays on the second screen, and the
  // dashes in the echoed line come from the input, since the keys were digits alone.
  EXPECT_EQ(Spelled(line.sent),
            Spelled(Screen("012-345-67") + "Continue" + std::string(kNote) + Screen("012-345-67") + "Edit #" +
                    std::string(kEditPrompt) + "012-345-6789" + Screen("012-345-6789") + "Continue"));
  EXPECT_EQ(Phone(), "012-345-6789");
  // Each of the three screens drops what was typed ahead, and so does the
  // line input; the RETURN wait does not.
  EXPECT_EQ(line.Count(test::FakeHostComm::kPurgeInput), 4u);
  EXPECT_EQ(line.Commands().front(), test::FakeHostComm::kPurgeInput);
}

TEST_F(PhoneTest, EmptyNumberNeedsEditAndLettersAreDropped) {
  // No number is stored here, so the first screen shows "--". A trigger is searched for from where
  // the last one matched, which lets the same prompt text be used twice, for the first note and
  // then for the second.
  line.Type("c");
  line.TypeWhenSent("Press [RETURN]", "\re");
  // The letters are dropped while typing, which leaves 123. That is still too short, so the note
  // comes again.
  line.TypeWhenSent("(###-###-####): ", "1a2b3\r");
  line.TypeWhenSent("number: 123--", "c");
  line.TypeWhenSent("Press [RETURN]", "\re");
  line.TypeWhenSent("(###-###-####): ", "0123456789\r");
  line.TypeWhenSent("number: 012-345-6789", "c");
  door::ConfirmNumber();
  EXPECT_NE(line.sent.find(Screen("--") + "Continue" + std::string(kNote)), std::string::npos);
  EXPECT_NE(line.sent.find(Screen("123--") + "Continue" + std::string(kNote)), std::string::npos);
  EXPECT_EQ(Phone(), "012-345-6789");
}

TEST_F(PhoneTest, ChooseDialNumberForms) {
  // Form 1 dials a 1 and all ten digits, form 2 a 1 and the last seven, form 3 the last seven
  // alone. Other keys, RETURN and 4 among them, are passed over until a valid digit comes.
  struct {
    std::string keys;
    const char* dial;
  } cases[] = {
      {"1", "10123456789"},
      {"x4\r2", "13456789"},
      {"a 3", "3456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    // Stored anew for each row, because ChooseDialNumber leaves the record as bare digits, without
    // the dashes.
    StoredPhone("012-345-6789");
    line.sent.clear();
    line.Type(c.keys);
    door::ChooseDialNumber();
    EXPECT_EQ(door::DialNumber, c.dial);
    EXPECT_EQ(Phone(), "0123456789");
    EXPECT_EQ(Spelled(line.sent), Spelled("\r\n\r\n  What phone number should be used for our system to call you:"
                                          "\r\n                    (1)  1-012-345-6789"
                                          "\r\n                    (2)  1-345-6789"
                                          "\r\n                    (3)  345-6789"
                                          "\r\n\r\nChoose (1-3): "));
    EXPECT_TRUE(line.keys.empty());
  }
}

TEST_F(PhoneTest, ChooseDialNumberRipButtons) {
  Terminal(0, 1);
  StoredPhone("012-345-6789");
  line.Type("3");
  door::ChooseDialNumber();
  std::string sent = line.sent;
  // All three forms end in 345-6789, but only the last is followed by a blank line and the first
  // button's "!". Adding 8 skips those eight characters, so the comparison starts at the line
  // breaks and also shows that no "Choose (1-3)" prompt comes between.
  EXPECT_EQ(sent.substr(sent.find("345-6789\r\n\r\n!") + 8),
            "\r\n\r\n!|1K|1B1Y0F0207QQ03010F0F0807000205070P001Y|1U0K8G00001V00<>1<>1`m\r\n"
            "!|1U318G00001X00<>2<>2`m|1U5K8G00001X00<>3<>3`m|#|#|#\r\n");
}

using PhoneDeathTest = PhoneTest;

TEST_F(PhoneDeathTest, QuitAtTheConfirmationEndsTheRun) {
  StoredPhone("0123456789");
  // EXPECT_EXIT runs its statement in a child process, so line.sent in this process would not show
  // the screen; the recording does.
  RecordSent();
  line.Type("q");
  EXPECT_EXIT(door::ConfirmNumber(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Spelled(Recorded()), Spelled(Screen("012-345-6789") + "Quit"));
}

}  // namespace
