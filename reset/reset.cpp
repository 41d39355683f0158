// The telreset run. The record is tested in the copy read at the start and,
// when it has expired, tested again and changed on a fresh copy read under
// the header lock: another node may have renewed the user in between.
#include "reset/reset.h"

#include "bbsdata/bbsconfig.h"
#include "bbsdata/userfile.h"
#include "host/today.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "util/dates.h"
#include "util/shortstr.h"

namespace reset {

int16_t PresetIndex = 0;

namespace {

void ApplyPreset(std::span<uint8_t> record) { bbsdata::ApplyAccessPreset(record, PresetIndex); }

}  // namespace

bool AccessExpired(std::span<const uint8_t> record) {
  util::PackedDate expiry = bbsdata::UserExpiry(record);
  // Year byte and month 0 is the empty date; a year byte 0 with a month is
  // the year 2000 and expires like any other.
  if (expiry.year == 0 && expiry.month == 0) return false;
  return util::DayDifference(host::TodayPacked(), expiry) > 0;
}

void OpenResetFiles() {
  bool ok = bbsdata::LoadBbsConfig(bbsdata::kLoadConfig | bbsdata::kLoadNodes);
  if (ok) ok = bbsdata::OpenUserFiles();
  if (!ok) {
    platform::console::WriteLine("");
    platform::console::WriteLine("TELRESET ERROR: Unable to open CONFIG.SL2");
  }
}

void ApplyExpiredPreset() {
  if (!bbsdata::PresetExists(PresetIndex)) return;
  if (!AccessExpired(bbsdata::CurrentRecord())) return;
  // A lock that cannot be taken has been reported; the run goes on.
  bbsdata::RewriteUser(bbsdata::UserNumber(), ApplyPreset, AccessExpired);
}

void RunReset(int argc, char** argv) {
  util::ShortStr parameter(255);
  if (argc > 1 && argv[1] != nullptr) parameter = argv[1];
  PresetIndex = bbsdata::PresetIndexOf(parameter.View());

  OpenResetFiles();
  bbsdata::ReadUser(bbsdata::CurrentUser, bbsdata::UserNumber());
  ApplyExpiredPreset();
  bbsdata::CloseUserFiles();
  bbsdata::CloseBbsFiles();
  platform::Exit(0);
}

}  // namespace reset
