// The password is never echoed, logged or stored: the entry is compared
// with the record's digest and forgotten. The upgrade is made on a copy of
// the record read again under the lock, so that what another node wrote to
// this user during the call is kept; only the phone, the access block and
// the time left come from this run.
#include "door/upgrade.h"

#include <span>
#include <string>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/doorcfg.h"
#include "bbsdata/userfile.h"
#include "door/exclusion.h"
#include "door/input.h"
#include "door/markup.h"
#include "door/phone.h"
#include "door/run.h"
#include "host/remoteio.h"
#include "util/digest.h"
#include "util/text.h"

namespace door {
namespace {

constexpr int kLastEntry = 3;
constexpr int16_t kPasswordCapacity = 25;

// The change RewriteUser makes on the fresh copy. The phone comes from the
// run's own copy, which holds the number the caller confirmed (an Edit #
// included).
void Upgrade(std::span<uint8_t> record) {
  util::ShortStr phone = FormatPhone(bbsdata::UserPhone(bbsdata::CurrentUser));
  bbsdata::SetUserPhone(record, phone.View());
  bbsdata::ApplyAccessPreset(record, bbsdata::DoorConfig.presetIndex);
}

void WriteValue(std::string_view text, long value) {
  std::string line(text);
  line += std::to_string(value);
  WriteMarkup(line);
}

}  // namespace

void AskPassword() {
  if (!CallerOnLine()) QuitDoor();
  WriteMarkup("\\cr\\cy  Welcome back!  Before your access can be updated, we need to know the");
  WriteMarkup("\\crpassword that you use to log onto the BBS.  This will verify that we have");
  WriteMarkup("\\crcalled the correct phone number.\\cr");
  const util::PasswordDigest stored = bbsdata::UserDigest(bbsdata::CurrentUser);
  for (int entry = 1;; ++entry) {
    WriteMarkup("\\cr\\cyPlease enter your Password: \\mg");
    if (!CallerOnLine()) QuitDoor();
    util::ShortStr typed = InputLine(kMaskedEcho, kAnyKeys, kPasswordCapacity);
    util::UpperCase(typed);
    util::TrimSpaces(typed);
    if (util::PasswordMatches(stored, typed)) return;
    if (entry >= kLastEntry) {
      TellCaller("\\cr\\cr\\cySorry, that is not the password on file, so your access has not been changed.\\cr");
      QuitDoor();
    }
  }
}

void UpgradeAccess() {
  // The check, the append and the write-back are one step: between two
  // nodes that reach it with one number, the second finds it listed. The
  // entry that refuses the line is on the disk before the access that it
  // guards.
  bool claimed = ClaimNumber();
  if (claimed) AppendExclusion();
  if (!claimed || (bbsdata::PresetExists(bbsdata::DoorConfig.presetIndex) &&
                   !bbsdata::RewriteUser(bbsdata::UserNumber(), Upgrade))) {
    // Not a success: the entry is taken back, so this user can validate
    // with the number on a later call, and QuitDoor logs the failure.
    if (claimed) TakeBackNumber();
    ReleaseClaim();
    TellCaller("\\cr\\cr\\cySorry, your access could not be updated just now; please call again later.\\cr");
    QuitDoor();
  }
  EndClaim();
}

void ShowUpgrade() {
  const bbsdata::AccessLimits limits = bbsdata::LimitsOf(bbsdata::UserAccess(bbsdata::CurrentUser));
  WriteMarkup("\\cy  Thank you for your time.  Your access has now been upgraded!");
  WriteMarkup("\\cr\\crYou may call back whenever you wish.");
  WriteMarkup("\\cr\\cr");
  WriteValue("\\cr\\cyMessage Base Access: \\lc", limits.messageAccess);
  WriteValue("\\cr\\cyFile Access        : \\lc", limits.fileAccess);
  WriteValue("\\cr\\cyUp/Download Ratio  : \\lc", limits.transferRatio);
  WriteValue("\\cr\\cyTime Limit Per Day : \\lc", limits.dailyTimeLimit);
  WriteValue("\\cr\\cyTime Limit Per Call: \\lc", limits.callTimeLimit);
  WriteMarkup("\\cr\\cr");
}

}  // namespace door
