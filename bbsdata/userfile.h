// The user file USER.SL2 and its companion ALIAS.SL2, opened as shared
// record files, and the one in-memory record of the caller, CurrentUser.
// An exit hook closes both files, and so releases a held header lock, on
// every way out of the program.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/sharedfile.h"
#include "util/bytes.h"
#include "util/dates.h"
#include "util/digest.h"
#include "util/shortstr.h"

namespace bbsdata {

// Offsets in a user record.
namespace user {
inline constexpr size_t name = 17;            // string
inline constexpr uint8_t nameCapacity = 51;   // up to the password digest
inline constexpr size_t passwordDigest = 69;  // 3 bytes
inline constexpr size_t phone = 123;          // string of capacity 12
inline constexpr uint8_t phoneCapacity = 12;
inline constexpr size_t blankMark = 199;           // blankMarkValue in the blank record
inline constexpr size_t access = 202;              // AccessBlock, 16 bytes
inline constexpr size_t expiry = 215;              // PackedDate inside access
inline constexpr size_t timeLeft = 218;            // int16
inline constexpr size_t raisedEnd = timeLeft + 2;  // the end of what a preset applied writes
inline constexpr size_t knownSize = 256;           // the part of a record the programs know
inline constexpr uint8_t blankMarkValue = 24;
}  // namespace user
// The record's expiry is the one inside its access block, and the time left
// follows the block.
static_assert(user::expiry == user::access + access::expiry);
static_assert(user::access + kAccessBlockSize == user::timeLeft);

// ALIAS.SL2: the block read after its header when it opens, not used
// further. A file shorter than its end is a READ error at the open.
inline constexpr int32_t kAliasBlockPosition = kHeaderSize;
inline constexpr uint16_t kAliasBlockSize = 256;

// Room for the largest record a header can describe: a record is always
// read and written whole, so a record longer than the part the programs know
// is carried through unchanged instead of being cut.
inline constexpr size_t kMaxRecordSize = 65535;

extern std::array<uint8_t, kMaxRecordSize> CurrentUser;
extern SharedFile UserFile;
extern SharedFile AliasFile;

void UserFilesStartup();
bool OpenUserFiles();
void ReadUser(std::span<uint8_t> buffer, int32_t record);
void CloseUserFiles();

// The bytes of CurrentUser that the open USER.SL2 describes.
std::span<uint8_t> CurrentRecord();

// The write-back of a changed user record, shared by both programs: under
// the header lock, read the record again, let `change` make the program's
// changes on that fresh copy, write it and flush it to the disk, unlock. So
// a change another node made between the program's first read and its
// write-back is kept, and the change is on the disk when this returns. With
// `due`, the change is made only when it still holds for the fresh copy
// (an expiry that another node may have renewed meanwhile). The fresh copy
// is a scratch record: while `change` runs, CurrentUser still holds the
// program's own copy (so a field the caller edited can be carried over from
// it); once the record is written, CurrentUser holds what was written.
// Returns whether the record was written; false also when the lock could
// not be taken (already reported) and when USER.SL2's header could not be
// read at open (record size 0).
using UserChange = void (*)(std::span<uint8_t> record);
using UserCheck = bool (*)(std::span<const uint8_t> record);
bool RewriteUser(int32_t record, UserChange change, UserCheck due = nullptr);
// What the last RewriteUser did to the record, for a program that ends
// before it returned: no byte can have reached the file; some may have (a
// write that failed, or one under way); or the change is on the disk.
enum class RewriteOutcome : uint8_t { Untouched, Unknown, Done };
RewriteOutcome LastRewrite();

// Gives a user record preset k's access block, its call time limit as the
// time left, and the expiry date the preset's day count gives from today.
void ApplyAccessPreset(std::span<uint8_t> record, int k);

// Named reads and writes of a user record.
inline util::ShortStr UserName(std::span<const uint8_t> rec) {
  return util::LoadShortStr(rec, user::name, user::nameCapacity);
}
inline util::ShortStr UserPhone(std::span<const uint8_t> rec) {
  return util::LoadShortStr(rec, user::phone, user::phoneCapacity);
}
inline void SetUserPhone(std::span<uint8_t> rec, std::string_view phone) {
  util::StoreShortStr(rec, user::phone, user::phoneCapacity, phone);
}
inline int16_t TimeLeft(std::span<const uint8_t> rec) { return util::LoadI16(rec, user::timeLeft); }
// The access block of a record, as far as the record holds it.
inline std::span<const uint8_t> UserAccess(std::span<const uint8_t> rec) {
  return rec.size() > user::access ? rec.subspan(user::access, std::min(kAccessBlockSize, rec.size() - user::access))
                                   : std::span<const uint8_t>();
}
util::PasswordDigest UserDigest(std::span<const uint8_t> rec);
void SetUserDigest(std::span<uint8_t> rec, const util::PasswordDigest& digest);
util::PackedDate UserExpiry(std::span<const uint8_t> rec);
void SetUserExpiry(std::span<uint8_t> rec, const util::PackedDate& date);

}  // namespace bbsdata
