// The list is read from the start on every check, without a lock: other
// nodes append to it while it is read, and a line cut by such an append is
// at worst one that matches nothing. Only the validation's own step holds
// the append lock, from the second check through its append to the record's
// write-back: the header lock of USER.SL2 is taken inside it and never the
// other way round, so two nodes cannot wait for each other. The entry is
// appended and flushed before the record is written, so no crash or power
// cut leaves access granted on a line that is not listed.
#include "door/exclusion.h"

#include "bbsdata/doorcfg.h"
#include "bbsdata/exclusionrule.h"
#include "bbsdata/userfile.h"
#include "door/input.h"
#include "door/markup.h"
#include "door/phone.h"
#include "door/run.h"
#include "door/textfiles.h"
#include "platform/exit.h"
#include "platform/textfile.h"
#include "util/text.h"

namespace door {
namespace {

constexpr const char* kExcludeFile = "exclude.cfg";
// Longer than the header lock's own bounded wait, which another node's
// step may spend inside its hold.
constexpr long kClaimWaitMs = 30'000;

platform::TextFile Claim;
// The confirmed number's whole form while the step runs; empty without the
// area code.
util::ShortStr ClaimedWhole(15);
// The list's length before this run's entry, which a take-back cuts it to;
// -1 while nothing is appended.
int64_t LengthBefore = -1;

util::ShortStr ConfirmedWhole() {
  if (bbsdata::DoorConfig.areaCode.Empty()) return util::ShortStr(15);
  return WholeNumber(DigitsOnly(bbsdata::UserPhone(bbsdata::CurrentUser)));
}

// Whether an entry refuses the dialled number of the line `whole` (empty
// without the area code).
bool Excluded(const util::ShortStr& number, const util::ShortStr& whole) {
  platform::TextFile file;
  platform::CheckIo(platform::TextOpenRead(file, kExcludeFile));
  util::ShortStr entry(255);
  bool refused = false;
  while (!refused && !platform::TextEof(file)) {
    platform::CheckIo(platform::TextReadLine(file, entry));
    refused = bbsdata::Refuses(bbsdata::MeaningOf(entry.View(), bbsdata::DoorConfig.areaCode.View()), number.View(),
                               whole.View());
  }
  platform::CheckIo(platform::TextClose(file));
  return refused;
}

}  // namespace

void CheckExclusion(util::ShortStr number) {
  if (Excluded(number, ConfirmedWhole())) ShowExcluded();
}

void ShowExcluded() {
  ClearScreens();
  WriteMarkup("\\cy  Sorry, but the number that you have entered has been excluded from TELVER's");
  WriteMarkup("\\crcalling list.  There are three ways a number can be excluded:\\cr\\cr");
  WriteMarkup("     1.\\ye  The number has already been used to validate another user.");
  WriteMarkup("\\cr\\cy     2.\\ye  The number is long distance and the Sysop has excluded all long");
  WriteMarkup("\\cr         distance calls.");
  WriteMarkup("\\cr\\cy     3.\\ye  The Sysop has added the number to the exclusion list.\\cr\\cr\\cy");
  WriteMarkup("       \\lm-\\cy If you find this to be an error, please contact the Sysop \\lm-\\cy\\cr\\cr");
  WaitForReturn();
  QuitDoor();
}

bool ClaimNumber() {
  ClaimedWhole = ConfirmedWhole();
  LengthBefore = -1;
  if (bbsdata::DoorConfig.excludeValidated) {
    platform::CheckIo(platform::TextOpenAppend(Claim, kExcludeFile));
    // Error 1, a file system without such locks: nothing better is to be
    // had there than the check below.
    if (platform::TextHoldAppendLock(Claim, kClaimWaitMs) == platform::dos::kLockViolation) {
      ReleaseClaim();
      return false;
    }
    // Every check stops at an end-of-file mark, so an entry appended after
    // one would refuse nothing: no line is validated on such a list.
    bool hidden = false;
    platform::CheckIo(platform::TextHoldsEndMark(Claim, hidden));
    if (hidden) {
      ReleaseClaim();
      TellCaller(
          "\\cr\\cr\\cySorry, our list of validated numbers needs the Sysop's attention,"
          "\\crso your access has not been changed.\\cr");
      QuitDoor();
    }
  }
  if (Excluded(DialNumber, ClaimedWhole)) {
    ReleaseClaim();
    // One sentence, broken to fit the caller's 80 columns.
    TellCaller(
        "\\cr\\cr\\cySorry, while we called you this number was used to validate another user,"
        "\\crso your access has not been changed.\\cr");
    QuitDoor();
  }
  return true;
}

void ReleaseClaim() {
  LengthBefore = -1;
  // A failed close has let go of the descriptor, and so of the lock.
  if (Claim.mode != platform::TextFile::Mode::Closed) (void)platform::TextClose(Claim);
}

void AppendExclusion() {
  if (!bbsdata::DoorConfig.excludeValidated) return;
  if (Claim.mode == platform::TextFile::Mode::Closed) {
    platform::CheckIo(platform::TextOpenAppend(Claim, kExcludeFile));
  }
  if (Claim.held) platform::CheckIo(platform::TextLength(Claim, LengthBefore));
  // The whole number refuses every form of its line, and no other line;
  // without the area code only the form dialled is known to reach it.
  platform::CheckIo(platform::TextWriteLine(Claim, ClaimedWhole.Empty() ? DialNumber.View() : ClaimedWhole.View()));
  platform::CheckIo(platform::TextFlush(Claim));
}

void TakeBackNumber() {
  // Only under the lock held since the length was taken is this run's
  // entry the end of the file. A take-back that fails leaves the number
  // listed: a line refused until the sysop looks, never a line that
  // validates twice.
  if (LengthBefore >= 0 && Claim.held) (void)platform::TextCutBack(Claim, LengthBefore);
  LengthBefore = -1;
}

void EndClaim() {
  LengthBefore = -1;
  // The entry is on the disk since its flush, and the record written: a
  // close that fails changes neither, and must not end a validation that is
  // done as a failed one.
  if (Claim.mode != platform::TextFile::Mode::Closed) (void)platform::TextClose(Claim);
}

}  // namespace door
