// USER.SL2 and ALIAS.SL2 as shared record files, the caller's record in
// CurrentUser, and the write-back both programs use: the record is read again
// under the header lock so that another node's change to it is kept.
#include "bbsdata/userfile.h"

#include <algorithm>
#include <cstring>

#include "bbsdata/bbsconfig.h"
#include "host/today.h"
#include "platform/endsignals.h"
#include "platform/exit.h"
#include "util/dates.h"

namespace bbsdata {

std::array<uint8_t, kMaxRecordSize> CurrentUser{};
SharedFile UserFile;
SharedFile AliasFile;

namespace {

platform::ExitHook PreviousHook = nullptr;
std::array<uint8_t, kAliasBlockSize> AliasBlock{};
// The fresh copy a write-back changes, so that CurrentUser still holds the
// program's own copy while the change is made, and the record as the file
// held it, which a write cut short puts back.
std::array<uint8_t, kMaxRecordSize> Fresh{};
std::array<uint8_t, kMaxRecordSize> AsFound{};

void CloseOnExit() {
  platform::SetExitHook(PreviousHook);
  if (UserFile.isOpen) CloseUserFiles();
}

}  // namespace

void UserFilesStartup() {
  CurrentUser.fill(0);
  CurrentUser[user::blankMark] = user::blankMarkValue;
  UserFile = SharedFile{};
  AliasFile = SharedFile{};
  platform::InstallExitHook(&CloseOnExit, PreviousHook);
}

bool OpenUserFiles() {
  std::string prefix = DataPath().Str();
  UserFile.path = prefix + "USER.SL2";
  bool ok = OpenSharedFile(UserFile);
  if (!ok) return false;
  AliasFile.path = prefix + "ALIAS.SL2";
  if (OpenSharedFile(AliasFile))
    ReadBlock(BlockFile{AliasFile.file, AliasFile.path}, AliasBlock.data(), kAliasBlockPosition, kAliasBlockSize);
  return ok;
}

void ReadUser(std::span<uint8_t> buffer, int32_t record) {
  // CurrentUser holds any record whole; a smaller buffer gets what fits
  // rather than bytes written past its end.
  if (buffer.size() >= UserFile.recordSize) {
    ReadRecord(UserFile, record, buffer.data());
    return;
  }
  ReadRecord(UserFile, record, Fresh.data());
  std::memcpy(buffer.data(), Fresh.data(), buffer.size());
}

void CloseUserFiles() {
  CloseSharedFile(UserFile);
  if (AliasFile.isOpen) CloseSharedFile(AliasFile);
}

std::span<uint8_t> CurrentRecord() { return std::span<uint8_t>(CurrentUser).first(UserFile.recordSize); }

namespace {

bool rewriting = false;
bool rewritten = false;
uint32_t writesBefore = 0;

}  // namespace

bool RewriteUser(int32_t record, UserChange change, UserCheck due) {
  if (!LockHeader(UserFile)) return false;
  // An ending signal waits until the record is whole, on the disk and its
  // lock given back: the kernel stops a write that such a signal meets
  // between two pages.
  platform::endsignals::Held held;
  std::span<uint8_t> fresh = std::span<uint8_t>(Fresh).first(UserFile.recordSize);
  ReadRecord(UserFile, record, fresh.data());
  std::copy(fresh.begin(), fresh.end(), AsFound.begin());
  // A header that could not be read at open describes no record bytes:
  // nothing would be stored, so the write-back must not count as done.
  bool write = !fresh.empty() && (due == nullptr || due(fresh));
  if (write) {
    change(fresh);
    rewriting = true;
    rewritten = false;
    writesBefore = BlockWritesTried();
    WriteRecordOver(UserFile, record, fresh.data(), AsFound.data());
    // On the disk before anything is said of it.
    FlushSharedFile(UserFile);
    rewritten = true;
    std::copy(fresh.begin(), fresh.end(), CurrentUser.begin());
  }
  UnlockHeader(UserFile);
  return write;
}

RewriteOutcome LastRewrite() {
  if (rewritten) return RewriteOutcome::Done;
  // A write that failed at its seek, or an end before it, left the file
  // as it was.
  return rewriting && BlockWritesTried() != writesBefore ? RewriteOutcome::Unknown : RewriteOutcome::Untouched;
}

void ApplyAccessPreset(std::span<uint8_t> record, int k) {
  std::span<const uint8_t> block = PresetAccess(k);
  if (block.empty()) return;
  // Byte by byte: a short record keeps the part of the block that fits.
  for (size_t i = 0; i < kAccessBlockSize; ++i) util::Store8(record, user::access + i, block[i]);
  util::Store16(record, user::timeLeft, static_cast<uint16_t>(LimitsOf(block).callTimeLimit));
  SetUserExpiry(record, host::ComputeExpiryDate(PresetDays(k)));
}

util::PasswordDigest UserDigest(std::span<const uint8_t> rec) {
  util::PasswordDigest d{};
  for (size_t i = 0; i < d.size(); ++i) d[i] = util::Load8(rec, user::passwordDigest + i);
  return d;
}

void SetUserDigest(std::span<uint8_t> rec, const util::PasswordDigest& digest) {
  for (size_t i = 0; i < digest.size(); ++i) util::Store8(rec, user::passwordDigest + i, digest[i]);
}

util::PackedDate UserExpiry(std::span<const uint8_t> rec) {
  return {util::Load8(rec, user::expiry), util::Load8(rec, user::expiry + 1), util::Load8(rec, user::expiry + 2)};
}

void SetUserExpiry(std::span<uint8_t> rec, const util::PackedDate& date) {
  util::Store8(rec, user::expiry, date.year);
  util::Store8(rec, user::expiry + 1, date.month);
  util::Store8(rec, user::expiry + 2, date.day);
}

}  // namespace bbsdata
