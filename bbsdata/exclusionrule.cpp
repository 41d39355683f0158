// A line's own entries are compared as the line they name, never as the
// start of longer numbers: the door's own form-2 entry 13456789 would
// otherwise refuse a thousand lines of area code 345 as well.
#include "bbsdata/exclusionrule.h"

#include "util/text.h"

namespace bbsdata {
namespace {

constexpr size_t kLocalDigits = 7;
constexpr size_t kWholeDigits = 11;

// Whether some dial string of 7, 8 or 11 digits can begin with `digits`:
// the longer ones all begin with 1.
bool BeginsADialString(std::string_view digits) {
  return digits.size() <= kLocalDigits || (digits.size() <= kWholeDigits && digits.front() == '1');
}

}  // namespace

EntryMeaning MeaningOf(std::string_view entry, std::string_view areaCode) {
  EntryMeaning m;
  if (!util::AllDigits(entry)) return m;
  if (entry.size() == kWholeDigits - 1) {
    m = {EntryKind::Line, "1" + std::string(entry)};
    return m;
  }
  if (entry.size() == kWholeDigits && entry.front() == '1') {
    m = {EntryKind::Line, std::string(entry)};
    return m;
  }
  const bool local = entry.size() == kLocalDigits || (entry.size() == kLocalDigits + 1 && entry.front() == '1');
  if (local && !areaCode.empty()) {
    m = {EntryKind::Line, "1" + std::string(areaCode) + std::string(entry.substr(entry.size() - kLocalDigits))};
    return m;
  }
  if (!BeginsADialString(entry)) return m;
  m = {local && entry.front() == '1' ? EntryKind::LocalGroup : EntryKind::Group, std::string(entry)};
  return m;
}

bool Refuses(const EntryMeaning& meaning, std::string_view dialled, std::string_view whole) {
  switch (meaning.kind) {
    case EntryKind::Nothing: return false;
    case EntryKind::Group:
    case EntryKind::LocalGroup: return dialled.starts_with(meaning.digits);
    case EntryKind::Line: return dialled == meaning.digits || (!whole.empty() && whole == meaning.digits);
  }
  return false;
}

}  // namespace bbsdata
