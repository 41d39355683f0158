// The telreset run. The record is tested in the copy read at the start and,
// when it has expired, tested again and changed on a fresh copy read under
// the header lock: another node may have renewed the user in between.
#include "reset/reset.h"

#include <array>
#include <string>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/userfile.h"
#include "host/today.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "util/dates.h"
#include "util/shortstr.h"

namespace reset {

int16_t PresetIndex = 0;

namespace {

void ApplyPreset(std::span<uint8_t> record) { bbsdata::ApplyAccessPreset(record, PresetIndex); }

// Whether the write-back got as far as its fresh copy, so that a false
// from RewriteUser without it is a lock that did not clear.
bool Tested = false;

bool StillExpired(std::span<const uint8_t> record) {
  Tested = true;
  return AccessExpired(record);
}

std::string UserText() { return "user " + std::to_string(bbsdata::UserNumber()); }

// The record size in the header as it stands in the file, read without the
// lock (readers never take it); -1 when it cannot be read.
long StoredRecordSize(const bbsdata::SharedFile& f) {
  std::array<uint8_t, bbsdata::kHeaderSize> h{};
  uint16_t moved = 0;
  if (platform::SeekFile(f.file, 0) != 0 || platform::ReadFile(f.file, h.data(), bbsdata::kHeaderSize, moved) != 0 ||
      moved != bbsdata::kHeaderSize)
    return -1;
  return bbsdata::HeaderRecordSize(h);
}

}  // namespace

void TellWhenNoRecordWasRead() {
  const bbsdata::SharedFile& f = bbsdata::UserFile;
  if (!f.isOpen || f.recordSize != 0) return;
  const std::string left = ": the access of " + UserText() + " is left as it is";
  if (StoredRecordSize(f) == 0) {
    platform::Explain(f.path + " gives a record size of 0 in its header, so no user record can be read" + left);
  } else {
    platform::Explain("the header lock of " + f.path +
                      " did not clear while the file was opened, so its header was not read" + left);
  }
}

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
  // A lock that cannot be taken has been reported on the console; the run
  // goes on.
  Tested = false;
  if (!bbsdata::RewriteUser(bbsdata::UserNumber(), ApplyPreset, StillExpired) && !Tested &&
      bbsdata::UserFile.recordSize != 0)
    platform::Explain("the header lock of " + bbsdata::UserFile.path + " did not clear: the expired access of " +
                      UserText() + " was not renewed");
}

void RunReset(int argc, char** argv) {
  util::ShortStr parameter(255);
  if (argc > 1 && argv[1] != nullptr) parameter = argv[1];
  PresetIndex = bbsdata::PresetIndexOf(parameter.View());

  OpenResetFiles();
  bbsdata::ReadUser(bbsdata::CurrentUser, bbsdata::UserNumber());
  TellWhenNoRecordWasRead();
  ApplyExpiredPreset();
  bbsdata::CloseUserFiles();
  bbsdata::CloseBbsFiles();
  platform::Exit(0);
}

}  // namespace reset
