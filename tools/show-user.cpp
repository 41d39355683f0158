// show-user: prints the records of a BBS's USER.SL2 in plain words, so that
// a sysop can see what the programs read and wrote. It only reads; a damaged
// file gives a clear message, never a crash.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/userfile.h"
#include "platform/mounts.h"
#include "util/dates.h"
#include "util/digest.h"
#include "util/text.h"
#include "util/version.h"

namespace {

constexpr const char* kUsage =
    "usage: show-user DIR [N]\n"
    "Prints user record N (default: all) of DIR/USER.SL2 in plain words:\n"
    "name, phone, whether a password is set, the access, the expiry date\n"
    "and the time left. It only reads.\n";

using util::Printable;

// `rec` may be shorter than a full record when `cut` is set; it views the caller's buffer and
// copies nothing.
void Show(std::span<const uint8_t> rec, long number, bool cut) {
  std::printf("user %ld%s\n", number, cut ? " (record cut short by the end of the file)" : "");
  std::printf("  name:           %s\n", Printable(bbsdata::UserName(rec).View()).c_str());
  std::printf("  phone:          %s\n", Printable(bbsdata::UserPhone(rec).View()).c_str());
  // Tells only whether a password is set; the stored digest itself is not printed.
  std::printf("  password:       %s\n", util::DigestIsEmpty(bbsdata::UserDigest(rec)) ? "none" : "set");
  const bbsdata::AccessLimits a = bbsdata::LimitsOf(bbsdata::UserAccess(rec));
  std::printf("  message access: %d\n", a.messageAccess);
  std::printf("  file access:    %d\n", a.fileAccess);
  std::printf("  transfer ratio: %u\n", a.transferRatio);
  std::printf("  daily limit:    %d\n", a.dailyTimeLimit);
  std::printf("  call limit:     %d\n", a.callTimeLimit);
  const util::PackedDate expiry = bbsdata::UserExpiry(rec);
  // A date equal to the default-made PackedDate means that no expiry is set.
  if (expiry == util::PackedDate{}) {
    std::printf("  expiry:         none\n");
  } else {
    std::printf("  expiry:         %02u-%02u-%02u\n", expiry.year, expiry.month, expiry.day);
  }
  std::printf("  time left:      %d\n", bbsdata::TimeLeft(rec));
}

}  // namespace

int main(int argc, char** argv) {
  if (util::AnswerHelpOrVersion(argc, argv, "show-user", kUsage)) return 0;
  if (argc < 2 || argc > 3) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  // 0 stands for "all records"; it cannot clash with a request, since a number given must be 1 or
  // more.
  long wanted = 0;
  if (argc == 3) {
    char* end = nullptr;
    // strtol reports a number out of range through errno but does not clear it, so an older error
    // would otherwise look like a bad number.
    errno = 0;
    wanted = std::strtol(argv[2], &end, 10);
    // "12x" fails because `end` stops at the x; an empty argument reaches its end at once but
    // yields 0, which the last test refuses.
    if (errno != 0 || *end != '\0' || wanted < 1) {
      std::fprintf(stderr, "show-user: record number %s is not a number from 1 on\n", argv[2]);
      return 1;
    }
  }
  std::string path = argv[1];
  if (!path.empty() && path.back() != '/') path += '/';
  path += "USER.SL2";
  std::string text;
  if (!platform::ReadSmallFile(path, text, SIZE_MAX)) {
    std::fprintf(stderr, "show-user: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  std::vector<uint8_t> bytes(text.begin(), text.end());
  // The header fields are read only once the whole header is known to be there.
  if (bytes.size() < static_cast<size_t>(bbsdata::kHeaderSize)) {
    std::fprintf(stderr, "show-user: %s is %zu bytes long, shorter than its %d-byte header\n", path.c_str(),
                 bytes.size(), bbsdata::kHeaderSize);
    return 1;
  }
  std::span<const uint8_t> all(bytes);
  uint16_t recordSize = bbsdata::HeaderRecordSize(all);
  int32_t dataOffset = bbsdata::HeaderDataOffset(all);
  // The record count below divides by this size.
  if (recordSize == 0) {
    std::fprintf(stderr, "show-user: %s gives a record size of 0\n", path.c_str());
    return 1;
  }
  // The sign is tested first, as the cast would turn a negative offset into a huge one. An offset
  // equal to the file's size passes and means no records.
  if (dataOffset < 0 || static_cast<size_t>(dataOffset) > bytes.size()) {
    std::fprintf(stderr, "show-user: %s puts its first record at %ld, outside the file of %zu bytes\n", path.c_str(),
                 static_cast<long>(dataOffset), bytes.size());
    return 1;
  }
  size_t room = bytes.size() - static_cast<size_t>(dataOffset);
  // Rounds up so that a partial last record counts: 300 bytes of room with records of 128 give
  // (300 + 127) / 128 = 3, the third holding 44 bytes.
  long count = static_cast<long>((room + recordSize - 1) / recordSize);
  std::printf("%s: record size %u, first record at %ld, %ld record%s\n", path.c_str(), recordSize,
              static_cast<long>(dataOffset), count, count == 1 ? "" : "s");
  if (wanted > count) {
    std::fprintf(stderr, "show-user: there is no user %ld, the file holds %ld\n", wanted, count);
    return 1;
  }
  // One pass for a wanted record, otherwise 1 to `count`; an empty file prints none.
  for (long n = wanted ? wanted : 1; n <= (wanted ? wanted : count); ++n) {
    // Records count from 1. As n is at most `count`, `start` lies inside the file and the
    // subtraction for `len` cannot wrap. With an offset of 100 and records of 128, user 3 starts
    // at 356; in a file of 400 bytes it gets 44 and is shown as cut short.
    size_t start = static_cast<size_t>(dataOffset) + static_cast<size_t>(n - 1) * recordSize;
    size_t len = std::min<size_t>(recordSize, bytes.size() - start);
    Show(all.subspan(start, len), n, len < recordSize);
  }
  return 0;
}
