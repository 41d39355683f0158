// What one entry of exclude.cfg refuses, the one rule the door's checks and
// telver-check's report both read. The door dials 11 digits (1, the area
// code, the seven digits), 8 (1 and the seven) or 7; an entry refuses
// every dial string that begins with it, except that an entry shaped as
// one line names that line alone: eleven digits after a 1, or ten digits
// (the area code and the number, as people write them, which stand for 1
// and those ten); and, once the board's own area code is known, a local
// form of seven digits or 1 and seven, which names that line in the
// board's own area. A line so named is refused in every form the door can
// reach it by, and no other line with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bbsdata {

enum class EntryKind : uint8_t {
  // Empty, more than digits, or digits that begin no dial string (twelve
  // or more, or eight to eleven not beginning with 1).
  Nothing,
  // Refuses every dial string that begins with it.
  Group,
  // A local form of one line (1 and seven digits, or seven beginning with
  // 1) without the area code: a group all the same, which takes in the
  // longer dial strings of other lines that begin with it.
  LocalGroup,
  // Names one whole line.
  Line,
};

struct EntryMeaning {
  EntryKind kind = EntryKind::Nothing;
  // Line: the whole number, 1 and ten digits; the groups: the entry.
  std::string digits;
};

// `areaCode` is the board's three digits, or empty when not known.
EntryMeaning MeaningOf(std::string_view entry, std::string_view areaCode);
// Whether the entry refuses `dialled`, a number whose whole form is `whole`
// (empty when the board's area code is not known, and forms 2 and 3 may
// then reach any area).
bool Refuses(const EntryMeaning& meaning, std::string_view dialled, std::string_view whole);

}  // namespace bbsdata
