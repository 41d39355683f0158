// Text edits and the password digest.
#include <gtest/gtest.h>

#include "util/digest.h"
#include "util/text.h"

namespace {

using util::PasswordDigest;
using util::ShortStr;

// Capacity 255 leaves room for every text used here, so no expected result depends on cutting.
ShortStr S(std::string_view text) { return ShortStr(255, text); }

// The backquote and { stand right beside a and z, so a letter range one too wide fails. Trimming
// takes blanks but no tabs, and filling turns inner and trailing blanks to 0 as well.
TEST(TextDigestTest, TextEdits) {
  struct Case {
    void (*edit)(ShortStr&);
    std::string in, out;
  } cases[] = {
      {util::UpperCase, "abc xyz", "ABC XYZ"},
      {util::UpperCase, "a1-{z}@`\x80\xe9", "A1-{Z}@`\x80\xe9"},
      {util::UpperCase, "", ""},
      {util::TrimSpaces, "   ", ""},
      {util::TrimSpaces, "", ""},
      {util::TrimSpaces, "  012 345  ", "012 345"},
      {util::TrimSpaces, "\t x \t", "\t x \t"},
      {util::TrimSpaces, "x ", "x"},
      {util::ZeroFill, " 5", "05"},
      {util::ZeroFill, " 1 2 ", "01020"},
      {util::ZeroFill, "", ""},
  };
  for (const auto& c : cases) {
    ShortStr s = S(c.in);
    c.edit(s);
    EXPECT_EQ(s.Str(), c.out) << "[" << c.in << "]";
  }
}

TEST(TextDigestTest, TextTrimKeepsCapacity) {
  // The text fills all 12 places; trimming leaves 9 characters, and the capacity must not shrink
  // with them.
  ShortStr s(12, "  (012) 345 ");
  util::TrimSpaces(s);
  EXPECT_EQ(s.Str(), "(012) 345");
  EXPECT_EQ(s.Capacity(), 12);
}

TEST(TextDigestTest, TextAllDigits) {
  // The characters / and : border 0 to 9. The last case needs its explicit length 2, or the view
  // would end at the zero byte and read as a plain 1.
  const struct {
    std::string_view text;
    bool digits;
  } cases[] = {{"0123456789", true}, {"7", true},    {"", false},
               {"12a", false},       {" 12", false}, {"1-2", false},
               {"/", false},         {":", false},   {std::string_view("1\0", 2), false}};
  for (const auto& c : cases) EXPECT_EQ(util::AllDigits(c.text), c.digits) << "[" << c.text << "]";
}

// The bytes wrap at 256: for abc, 97 + 98 + 99 is 294, which leaves 38.
TEST(TextDigestTest, DigestValues) {
  struct Case {
    std::string text;
    PasswordDigest digest;
  } cases[] = {
      {"abc", {38, 0, 0}},
      {"", {0, 0, 0}},
      // B (66) is even at once: each byte takes one letter, then it wraps.
      {"BBBB", {132, 66, 66}},
      {"A", {65, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(util::ComputeDigest(S(c.text)), c.digest) << c.text;
}

TEST(TextDigestTest, DigestMatching) {
  PasswordDigest stored = util::ComputeDigest(S("SECRET"));
  EXPECT_TRUE(util::PasswordMatches(stored, S("SECRET")));
  EXPECT_FALSE(util::PasswordMatches(stored, S("secret")));
  EXPECT_FALSE(util::PasswordMatches(stored, S("")));
  EXPECT_TRUE(util::PasswordMatches({0, 0, 0}, S("anything")));
  EXPECT_TRUE(util::PasswordMatches({0, 0, 0}, S("")));
  EXPECT_TRUE(util::DigestIsEmpty({0, 0, 0}));
  EXPECT_FALSE(util::DigestIsEmpty({0, 0, 1}));
  // The digests differ in the last byte alone, so a comparison that stops early fails.
  EXPECT_FALSE(util::DigestsEqual({1, 2, 3}, {1, 2, 4}));
  EXPECT_TRUE(util::DigestsEqual({1, 2, 3}, {1, 2, 3}));
}

}  // namespace
