// What an entry of exclude.cfg refuses, with and without the board's area
// code, against the three dial forms of 012-345-6789 (10123456789,
// 13456789, 3456789) and a line of another area whose form 1 begins with
// that form 2 (345-678-9012, 13456789012).
#include "bbsdata/exclusionrule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using bbsdata::EntryKind;

constexpr const char* kForm1 = "10123456789";
constexpr const char* kForm2 = "13456789";
constexpr const char* kForm3 = "3456789";
constexpr const char* kOther = "13456789012";  // 345-678-9012 in form 1

TEST(ExclusionRuleTest, WhatEachEntryRefuses) {
  struct Row {
    const char* entry;
    const char* area;  // "" when the area code is not known
    EntryKind kind;
    bool form1, form2, form3, other;
  } rows[] = {
      // Groups: every dial string that begins with them.
      {"1", "", EntryKind::Group, true, true, false, true},
      {"1", "012", EntryKind::Group, true, true, false, true},
      {"1012", "012", EntryKind::Group, true, false, false, false},
      {"345", "", EntryKind::Group, false, false, true, false},
      {"101234567", "", EntryKind::Group, true, false, false, false},
      // The line's own forms without the area code: each its own entry,
      // and a form 2 takes in the longer numbers that begin with it.
      {"10123456789", "", EntryKind::Line, true, false, false, false},
      {"13456789", "", EntryKind::LocalGroup, false, true, false, true},
      {"3456789", "", EntryKind::Group, false, false, true, false},
      // With the area code every form of the line names the line, and
      // nothing else.
      {"10123456789", "012", EntryKind::Line, true, true, true, false},
      {"13456789", "012", EntryKind::Line, true, true, true, false},
      {"3456789", "012", EntryKind::Line, true, true, true, false},
      // Ten digits are 1 and the ten.
      {"0123456789", "", EntryKind::Line, true, false, false, false},
      {"0123456789", "012", EntryKind::Line, true, true, true, false},
      {"3456789012", "012", EntryKind::Line, false, false, false, true},
      // Nothing: no dial string begins with them.
      {"101234567890", "", EntryKind::Nothing, false, false, false, false},
      {"20123456789", "012", EntryKind::Nothing, false, false, false, false},
      {"23456789", "", EntryKind::Nothing, false, false, false, false},
      {"", "", EntryKind::Nothing, false, false, false, false},
      {"3456789 ", "012", EntryKind::Nothing, false, false, false, false},
      {"345-6789", "012", EntryKind::Nothing, false, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string("entry \"") + r.entry + "\", area code \"" + r.area + "\"");
    const bbsdata::EntryMeaning m = bbsdata::MeaningOf(r.entry, r.area);
    EXPECT_EQ(m.kind, r.kind);
    // Forms 2 and 3 are offered only for the board's own area once it is
    // known, so the whole number is the board's line then.
    const std::string whole = *r.area == '\0' ? "" : kForm1;
    EXPECT_EQ(bbsdata::Refuses(m, kForm1, whole), r.form1);
    EXPECT_EQ(bbsdata::Refuses(m, kForm2, whole), r.form2);
    EXPECT_EQ(bbsdata::Refuses(m, kForm3, whole), r.form3);
    EXPECT_EQ(bbsdata::Refuses(m, kOther, *r.area == '\0' ? "" : kOther), r.other);
  }
}

}  // namespace
