// make-sample-bbs: writes a small, complete and consistent BBS into a folder
// (CONFIG.SL2, USER.SL2, ALIAS.SL2, NODES.SL2 and the door's own files), so
// that the programs can be tried and tested without a real host. The output
// depends only on the options: the same command writes the same bytes.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/userfile.h"
#include "platform/folders.h"
#include "platform/mounts.h"
#include "util/bytes.h"
#include "util/dates.h"
#include "util/digest.h"
#include "util/shortstr.h"
#include "util/text.h"
#include "util/version.h"

namespace {

namespace cfg = bbsdata::cfg;
namespace acc = bbsdata::access;
namespace usr = bbsdata::user;

// The defaults are what a run with DIR alone writes. kUsage repeats them in brackets as plain
// text, so a default changed here must be changed there too.
struct Options {
  std::string dir;
  std::string dataPath;  // empty: DIR itself
  bool configOnly = false;
  bool doorOnly = false;
  bool force = false;
  int32_t user = 1;
  int nodes = 1;
  int node = 1;
  int users = 4;
  uint8_t ansi = 1;
  uint8_t rip = 0;
  uint8_t remote = 1;
  uint8_t dateFormat = 0;
  // Held as a long, but --record-size admits 1 to 65535, which fits the 16-bit size that Header
  // stores.
  long recordSize = 256;
  uint8_t port = 1;
  uint8_t speedCode = 5;  // 2400
  char preset = 'A';
  std::string areaCode = "012";  // the sample caller's
  util::PackedDate expiry;
};

struct SampleUser {
  const char* name;
  const char* phone;
  const char* password;  // empty: no password
};

// Phone numbers in the forms callers type them: with brackets, with
// dashes, with a leading 1, and none at all.
constexpr SampleUser kUsers[] = {
    {"JANE ROE", "(012)3456789", "SECRET"},
    {"JOHN DOE", "098-765-4321", "LETMEIN"},
    {"RITA NODE", "15551234567", "BLUEBIRD"},
    {"OLAF NOPASS", "", ""},
};
// Counted from the table, so a row added to kUsers is picked up by UserAt; the users after it are
// made up by number.
constexpr int kNamedUsers = sizeof kUsers / sizeof kUsers[0];

// Day counts of presets A to L; E lasts for ever.
constexpr int16_t kPresetDays[bbsdata::kPresetCount] = {30, 60, 90, 365, 0, 7, 14, 180, 1, 730, 3, 45};

constexpr const char* kUsage =
    "usage: make-sample-bbs DIR [options]\n"
    "Writes a small sample BBS into DIR (made when missing, with its parents):\n"
    "CONFIG.SL2, USER.SL2, ALIAS.SL2, NODES.SL2 and the door's folder\n"
    "(telver.cfg, an empty exclude.cfg, intro.txt, callnote.txt,\n"
    "validate.txt, header.rip), and prints the users and their passwords.\n"
    "  --user N          record of the caller on line (1)\n"
    "  --users N         number of users written (4)\n"
    "  --nodes N         number of nodes (1)\n"
    "  --node N          this node's number (1)\n"
    "  --ansi 0|1        caller uses ANSI (1)\n"
    "  --rip 0|1         caller uses RIP (0)\n"
    "  --remote 0|1      caller is remote (1)\n"
    "  --date-format 0|1 month-day-year or day/month/year (0)\n"
    "  --record-size N   bytes per user record (256)\n"
    "  --expiry YY-MM-DD every user's access expiry (none)\n"
    "  --port N          the caller's comm port (1)\n"
    "  --speed N         the caller's speed code (5)\n"
    "  --preset LETTER   the preset telver.cfg gives (A)\n"
    "  --area-code NNN   the board's area code, telver.cfg's sixth line (012,\n"
    "                    the sample caller's); none: a five-line telver.cfg\n"
    "  --data-path P     data directory stored in CONFIG.SL2, and where the\n"
    "                    data files go (DIR)\n"
    "  --config-only     write CONFIG.SL2 and the door files, no data files\n"
    "  --door-only       write only the door's files, no BBS\n"
    "  --force           overwrite a BBS (or door files) already in DIR\n";

void Usage() { std::fputs(kUsage, stderr); }

// Accepts a number only when the whole text is one and it lies within lo to hi. `out` is left
// alone on a refusal. A null text, which is what an option at the end of the command line gets, is
// refused as well.
bool ParseLong(const char* text, long lo, long hi, long& out) {
  if (text == nullptr || *text == '\0') return false;
  // strtol sets errno on overflow but never clears it, so an old value would make a good number
  // look bad.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // Catches trailing characters and also text with no digits: for "abc" strtol leaves `end` at the
  // "a", for "12x" at the "x".
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool ParseDate(const char* text, util::PackedDate& out) {
  if (text == nullptr) return false;
  if (std::strcmp(text, "none") == 0) {
    out = {};
    return true;
  }
  unsigned y, m, d;
  char tail;
  // The %c is there to catch a tail: "95-12-31" fills three values and passes, "95-12-31x" fills
  // four and is refused.
  if (std::sscanf(text, "%u-%u-%u%c", &y, &m, &d, &tail) != 3) return false;
  // The bounds make each part fit the byte it is cast to below.
  if (y > 255 || m > 12 || d > 31) return false;
  out = {static_cast<uint8_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d)};
  return true;
}

// The options, a table a kind: a number from lo to hi, a switch, or a text
// whose parser says whether it takes the value.
struct NumberOption {
  // One row per option. ParseOne checks the range before it calls `store`, so the casts in the
  // rows lose nothing as long as `hi` fits the field: 255 for a byte, INT32_MAX for the user
  // number.
  std::string_view name;
  long lo, hi;
  void (*store)(Options& o, long n);
};
constexpr NumberOption kNumberOptions[] = {
    {"--user", 1, INT32_MAX, [](Options& o, long n) { o.user = static_cast<int32_t>(n); }},
    {"--users", 1, 1000, [](Options& o, long n) { o.users = static_cast<int>(n); }},
    {"--nodes", 1, 255, [](Options& o, long n) { o.nodes = static_cast<int>(n); }},
    {"--node", 0, 255, [](Options& o, long n) { o.node = static_cast<int>(n); }},
    {"--ansi", 0, 1, [](Options& o, long n) { o.ansi = static_cast<uint8_t>(n); }},
    {"--rip", 0, 1, [](Options& o, long n) { o.rip = static_cast<uint8_t>(n); }},
    {"--remote", 0, 1, [](Options& o, long n) { o.remote = static_cast<uint8_t>(n); }},
    {"--date-format", 0, 1, [](Options& o, long n) { o.dateFormat = static_cast<uint8_t>(n); }},
    {"--record-size", 1, 65535, [](Options& o, long n) { o.recordSize = n; }},
    {"--port", 0, 255, [](Options& o, long n) { o.port = static_cast<uint8_t>(n); }},
    {"--speed", 0, 255, [](Options& o, long n) { o.speedCode = static_cast<uint8_t>(n); }},
};

// The field is a pointer to a member of Options, so one line in ParseOne can set whichever switch
// matched.
struct SwitchOption {
  std::string_view name;
  bool Options::*field;
};
constexpr SwitchOption kSwitches[] = {
    {"--config-only", &Options::configOnly},
    {"--door-only", &Options::doorOnly},
    {"--force", &Options::force},
};

bool TakePreset(Options& o, const char* v) {
  // The length is the whole test; the character goes as it is to the first line of telver.cfg.
  if (v == nullptr || std::strlen(v) != 1) return false;
  o.preset = v[0];
  return true;
}

bool TakeAreaCode(Options& o, const char* v) {
  // A string_view must not be built from a null pointer, so a missing value becomes an empty one,
  // which the length test below refuses.
  std::string_view code = v == nullptr ? std::string_view() : v;
  if (code != "none" && (code.size() != 3 || !util::AllDigits(code))) return false;
  // "none" is kept as an empty string, which WriteDoorFiles takes as a file without the sixth
  // line.
  o.areaCode = code == "none" ? "" : std::string(code);
  return true;
}

bool TakeDataPath(Options& o, const char* v) {
  if (v == nullptr || *v == '\0') return false;
  o.dataPath = v;
  return true;
}

// `take` must cope with a null value, since ParseOne passes on whatever follows the option, and
// must return false when it refuses; ParseOne then prints `needs`.
struct TextOption {
  std::string_view name;
  const char* needs;  // the message when the value is refused
  bool (*take)(Options& o, const char* v);
};
constexpr TextOption kTextOptions[] = {
    {"--expiry", "--expiry needs YY-MM-DD (year byte up to 255) or none",
     [](Options& o, const char* v) { return ParseDate(v, o.expiry); }},
    {"--preset", "--preset needs one letter", TakePreset},
    {"--area-code", "--area-code needs three digits or none", TakeAreaCode},
    {"--data-path", "--data-path needs a directory", TakeDataPath},
};

// One argument and, for an option with a value, the next: how many were
// taken, 0 when the argument is refused (with its message).
int ParseOne(std::string_view a, const char* v, Options& o) {
  // The three tables are searched before the test for a leading dash, so a dash that gets that far
  // belongs to an unknown option. A new option needs a row in one table and a line in kUsage, but
  // no change here.
  for (const SwitchOption& opt : kSwitches) {
    if (a != opt.name) continue;
    o.*opt.field = true;
    return 1;
  }
  for (const NumberOption& opt : kNumberOptions) {
    if (a != opt.name) continue;
    long n = 0;
    // The next argument is taken as the value whatever it looks like: "--port --force" is refused
    // as a bad number, and --force is not seen as a switch.
    if (!ParseLong(v, opt.lo, opt.hi, n)) {
      std::fprintf(stderr, "make-sample-bbs: %.*s needs a number from %ld to %ld\n", static_cast<int>(a.size()),
                   a.data(), opt.lo, opt.hi);
      return 0;
    }
    opt.store(o, n);
    return 2;
  }
  for (const TextOption& opt : kTextOptions) {
    if (a != opt.name) continue;
    if (!opt.take(o, v)) {
      std::fprintf(stderr, "make-sample-bbs: %s\n", opt.needs);
      return 0;
    }
    return 2;
  }
  if (!a.empty() && a[0] == '-') {
    std::fprintf(stderr, "make-sample-bbs: unknown option %.*s\n", static_cast<int>(a.size()), a.data());
    return 0;
  }
  if (!o.dir.empty()) {
    std::fprintf(stderr, "make-sample-bbs: more than one directory given\n");
    return 0;
  }
  // An empty argument also lands here and leaves `dir` empty, so ParseArgs ends with the usage
  // text if no other directory is given.
  o.dir = a;
  return 1;
}

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc;) {
    // The last argument has no successor and passes null. ParseOne's result is the step to the
    // next argument, 2 when a value was used, and its 0 has to be caught before it is added or the
    // loop would never move on. An option given twice keeps its last value.
    int taken = ParseOne(argv[i], i + 1 < argc ? argv[i + 1] : nullptr, o);
    if (taken == 0) return false;
    i += taken;
  }
  if (o.dir.empty()) {
    Usage();
    return false;
  }
  return true;
}

// `dir` made with every missing folder above it, as mkdir -p makes them.
// `dir` is absolute and ends with "/".
bool MakeDirs(const std::string& dir) {
  // The search starts at 1 to pass over the root's slash. "/a/b/" makes "/a" and then "/a/b"; "/"
  // alone makes nothing and succeeds. Without the closing slash the last folder would be left out.
  for (size_t end = dir.find('/', 1); end != std::string::npos; end = dir.find('/', end + 1)) {
    const std::string part = dir.substr(0, end);
    int err = platform::MakeFolder(part);
    // A folder that is already there is fine, but something else of that name is an error, which
    // the EEXIST code alone does not tell.
    if (err == 0 || (err == EEXIST && platform::IsFolder(part))) continue;
    std::fprintf(stderr, "make-sample-bbs: cannot make directory %s: %s\n", part.c_str(), std::strerror(err));
    return false;
  }
  return true;
}

// The programs use the data path exactly as stored, so it must be absolute
// (they run in other directories) and end with its separator. Worked out
// before anything is made, so that a path refused leaves nothing behind:
// the part that exists resolved (links, "." and ".."), the rest added as
// the folders to be made.
bool AbsoluteDir(const std::string& dir, std::string& out) {
  // `existing` is shortened from the right until it resolves, and what is cut off gathers in
  // `rest`. For "new/sub" run in /srv with neither folder there, `rest` grows from "sub/" to
  // "new/sub/", `existing` becomes empty and resolves as the current folder, and the result is
  // "/srv/new/sub/".
  std::string existing = dir, rest;
  int err = 0;
  for (;;) {
    err = platform::AbsolutePath(existing.empty() ? "." : existing, out);
    // A missing folder is the one error that shortening can cure; any other ends the loop and is
    // reported. The tests for empty and "/" end it when nothing is left to cut.
    if (err == 0 || err != ENOENT || existing.empty() || existing == "/") break;
    // Slashes at the end are skipped first, so that "a/b//" is cut before the "b" and not after
    // it. The extra ones land in `rest` and are dropped below as empty parts.
    size_t slash = existing.find_last_of('/', existing.find_last_not_of('/'));
    rest = (slash == std::string::npos ? existing : existing.substr(slash + 1)) + "/" + rest;
    // A slash at position 0 is kept: "/new" must go back to "/", since an empty string would mean
    // the current folder.
    existing = slash == std::string::npos ? "" : existing.substr(0, slash == 0 ? 1 : slash);
  }
  if (err != 0) {
    std::fprintf(stderr, "make-sample-bbs: cannot resolve %s: %s\n", dir.c_str(), std::strerror(err));
    return false;
  }
  // The root already ends with its slash and must not get a second.
  if (out.back() != '/') out += '/';
  for (size_t at = 0; at < rest.size();) {
    size_t end = rest.find('/', at);
    const std::string part = rest.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Takes the last folder off: "/srv/new/" becomes "/srv/". The root has nothing above it and
      // stays.
      if (out.size() > 1) out.erase(out.find_last_of('/', out.size() - 2) + 1);
      continue;
    }
    out += part + "/";
  }
  return true;
}

// Success is 0 from WriteWholeFile, anything else an errno value for strerror. The message is
// printed here, so the callers just pass the false on.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (int err = platform::WriteWholeFile(path, bytes); err != 0) {
    std::fprintf(stderr, "make-sample-bbs: cannot write %s: %s\n", path.c_str(), std::strerror(err));
    return false;
  }
  return true;
}

// Lines come without an ending and each gets CR LF, the last one too. An empty string makes a
// blank line; no lines at all make an empty file.
bool WriteText(const std::string& path, const std::vector<std::string>& lines) {
  std::vector<uint8_t> bytes;
  for (const auto& l : lines) {
    bytes.insert(bytes.end(), l.begin(), l.end());
    bytes.push_back('\r');
    bytes.push_back('\n');
  }
  return WriteFile(path, bytes);
}

std::vector<uint8_t> ConfigImage(const Options& o, const std::string& dataPath) {
  // Starts as zeros, so each field not set below is 0 and equal options give equal bytes.
  std::vector<uint8_t> image(bbsdata::kConfigSize, 0);
  std::span<uint8_t> img(image);
  util::Store16(img, cfg::nodeNumber, static_cast<uint16_t>(o.node));
  util::Store16(img, cfg::nodeCount, static_cast<uint16_t>(o.nodes));
  util::Store16(img, cfg::version, 200);
  // The path must already be within pathCapacity, which main checks before it calls this.
  util::StoreShortStr(img, cfg::dataPath, cfg::pathCapacity, dataPath);
  util::Store32(img, cfg::userNumber, static_cast<uint32_t>(o.user));
  util::Store8(img, cfg::remoteCaller, o.remote);
  util::Store8(img, cfg::speedCode, o.speedCode);
  util::Store8(img, cfg::ansi, o.ansi);
  util::Store8(img, cfg::commPort, o.port);
  util::Store8(img, cfg::dateFormat, o.dateFormat);
  util::Store8(img, cfg::delayMethod, 1);
  util::Store8(img, cfg::rip, o.rip);
  // PresetOffset counts presets from 1 and kPresetDays from 0, hence the k - 1.
  for (int k = 1; k <= bbsdata::kPresetCount; ++k) {
    std::span<uint8_t> p = img.subspan(bbsdata::PresetOffset(k), bbsdata::kPresetSize);
    util::Store16(p, bbsdata::preset::days, static_cast<uint16_t>(kPresetDays[k - 1]));
    std::span<uint8_t> a = p.subspan(bbsdata::preset::access, bbsdata::kAccessBlockSize);
    // Four bytes that differ in every preset, so that a raise shows which one it came from: preset
    // 1 gets 0xA4 to 0xA7, preset 2 0xA8 to 0xAB.
    for (int i = 0; i < 4; ++i) a[i] = static_cast<uint8_t>(0xA0 + 4 * k + i);
    // The limits grow with the preset as well. Preset 1 gets 20, 25, a ratio of 1, 40 and 25;
    // preset 3 gets 40, 45, a ratio of 3, 60 and 35. Even the first lies above what UserRecord
    // gives a user, so each preset is a visible raise.
    util::Store16(a, acc::messageAccess, static_cast<uint16_t>(10 * k + 10));
    util::Store16(a, acc::fileAccess, static_cast<uint16_t>(10 * k + 15));
    util::Store8(a, acc::transferRatio, static_cast<uint8_t>(k));
    util::Store16(a, acc::dailyTimeLimit, static_cast<uint16_t>(30 + 10 * k));
    util::Store16(a, acc::callTimeLimit, static_cast<uint16_t>(20 + 5 * k));
    // A preset's own expiry bytes are never used: applying it computes one.
    util::Store8(a, acc::expiry, 99);
    util::Store8(a, acc::expiry + 1, 12);
    util::Store8(a, acc::expiry + 2, static_cast<uint8_t>(k));
  }
  return image;
}

// Shared by USER.SL2 and ALIAS.SL2. The data offset is the header's own size, so the first record
// must be appended directly behind these bytes.
std::vector<uint8_t> Header(long recordSize) {
  std::vector<uint8_t> h(bbsdata::kHeaderSize, 0);
  bbsdata::StoreHeader(h, static_cast<uint16_t>(recordSize), bbsdata::kHeaderSize);
  return h;
}

// Owns its strings, because UserAt builds some of them in local buffers that are gone when it
// returns.
struct UserInfo {
  std::string name, phone, password;
};

// Counts from 0, while the names and the printed list count from 1: i = 4 gives "USER 5",
// "020-555-0005" and "PASS5". The result depends on `i` alone, so the list main prints agrees with
// the records WriteDataFiles made from the same call.
UserInfo UserAt(int i) {
  if (i < kNamedUsers) return {kUsers[i].name, kUsers[i].phone, kUsers[i].password};
  char name[32], phone[16], pw[16];
  std::snprintf(name, sizeof name, "USER %d", i + 1);
  std::snprintf(phone, sizeof phone, "020-555-%04d", (i + 1) % 10000);
  std::snprintf(pw, sizeof pw, "PASS%d", i + 1);
  return {name, phone, pw};
}

std::vector<uint8_t> UserRecord(const Options& o, int i, const UserInfo& u) {
  std::vector<uint8_t> r(static_cast<size_t>(o.recordSize), 0);
  std::span<uint8_t> rec(r);
  // Bytes of the host's own that the programs must carry through unchanged.
  for (size_t b = usr::timeLeft + 2; b < r.size(); ++b) r[b] = static_cast<uint8_t>(b * 7 + i);
  util::StoreShortStr(rec, usr::name, usr::nameCapacity, u.name);
  // The record takes a digest of the password, not its text; the text is shown just in main's
  // list. A user with an empty password gets no digest stored.
  if (!u.password.empty()) bbsdata::SetUserDigest(rec, util::ComputeDigest(util::ShortStr(255, u.password)));
  bbsdata::SetUserPhone(rec, u.phone);
  util::Store8(rec, usr::blankMark, usr::blankMarkValue);
  // Access bytes that vary by user: 0x10 to 0x13 for the first, 0x11 to 0x14 for the second. The
  // cast lets them wrap for high numbers, so i = 240 starts at 0.
  for (int k = 0; k < 4; ++k) util::Store8(rec, usr::access + k, static_cast<uint8_t>(0x10 + i + k));
  // The levels and limits before a raise: 10, 10, a ratio of 0, 30 and 20, each below those of the
  // lowest preset in ConfigImage.
  util::Store16(rec, usr::access + acc::messageAccess, 10);
  util::Store16(rec, usr::access + acc::fileAccess, 10);
  util::Store8(rec, usr::access + acc::transferRatio, 0);
  util::Store16(rec, usr::access + acc::dailyTimeLimit, 30);
  util::Store16(rec, usr::access + acc::callTimeLimit, 20);
  bbsdata::SetUserExpiry(rec, o.expiry);
  util::Store16(rec, usr::timeLeft, 15);
  return r;
}

// All three files are built in memory before the first is written. The writes stop at the first
// failure, and files written by then stay.
bool WriteDataFiles(const Options& o, const std::string& dir) {
  std::vector<uint8_t> users = Header(o.recordSize);
  std::vector<uint8_t> alias = Header(o.recordSize);
  for (int i = 0; i < o.users; ++i) {
    UserInfo u = UserAt(i);
    std::vector<uint8_t> r = UserRecord(o, i, u);
    users.insert(users.end(), r.begin(), r.end());
    std::vector<uint8_t> a(static_cast<size_t>(o.recordSize), 0);
    // The capacity leaves room for the length byte in front of the name: a 20-byte record holds at
    // most 19 characters, and from 41 bytes on the limit is 40. A longer name must not run past
    // the record, as the next one follows directly.
    util::StoreShortStr(a, 0, static_cast<uint8_t>(std::min<long>(o.recordSize - 1, 40)), u.name);
    alias.insert(alias.end(), a.begin(), a.end());
  }
  // The programs read a block after the alias header.
  const size_t aliasEnd = bbsdata::kAliasBlockPosition + bbsdata::kAliasBlockSize;
  // Few users or short records can end the file before that block does, so it is padded with
  // zeros. A file long enough is not touched, as resize would cut it.
  if (alias.size() < aliasEnd) alias.resize(aliasEnd, 0);
  // One record more than the node count, because nodes are numbered from 0: --nodes 1 writes
  // records 0 and 1, and this node's default number is 1.
  std::vector<uint8_t> nodes(bbsdata::kNodeRecordSize * static_cast<size_t>(o.nodes + 1), 0);
  return WriteFile(dir + "USER.SL2", users) && WriteFile(dir + "ALIAS.SL2", alias) &&
         WriteFile(dir + "NODES.SL2", nodes);
}

// The sample display files, written with CR LF like every door text file.
// Display files lose the high bit of each byte, so the frames are plain
// ASCII; colours come from the door's colour codes. Each screen fits an
// 80x25 terminal together with the prompt the door puts under it.
constexpr const char* kIntro = R"(\lb  .------------------------------------------------------------------------.
\lb  |\wh                          S A M P L E   B B S                           \lb|
\lb  |\cy                  callback verification of your number                  \lb|
\lb  `------------------------------------------------------------------------'

\whWelcome to the \yecallback verifier\wh of the \lgSample BBS\wh.

\cy  Here is how it works:

\ye    1.\cy  You confirm the phone number of your user record, or correct it.
\ye    2.\cy  You choose how it is dialled: long distance, or a local call.
\ye    3.\cy  The BBS hangs up and calls you back at once.
\ye    4.\cy  When your modem rings, type \whATA\cy and press \whEnter\cy to answer.
\ye    5.\cy  On the new call, enter your BBS password: your access is raised.

\gy  One number validates one user. The Sysop may refuse long distance calls.
)";

// A raw string, so that the backslash of each colour code reaches the file as it stands; in an
// ordinary literal it would start an escape sequence.
constexpr const char* kCallNote = R"(\ye  .------------------------------------------------------------------------.
\ye  |\wh                   The BBS is about to call you back                    \ye|
\ye  `------------------------------------------------------------------------'

\cy  When you go on, the BBS hangs up and calls you back within a minute.

\ye    1.\cy  Stay in your terminal program while the BBS hangs up.
\ye    2.\cy  When your modem rings, type \whATA\cy and press \whEnter\cy to answer.
\ye    3.\cy  The modems connect: enter your BBS password.
)";

// The text ends with a line feed before the closing bracket, which Lines does not turn into a
// further blank line.
constexpr const char* kValidate = R"(\lg  .------------------------------------------------------------------------.
\lg  |\wh                        Your number is verified                         \lg|
\lg  `------------------------------------------------------------------------'

\lgThank you!\cy Your number has been verified and your access raised.

\cy  The BBS hangs up now. Call it again as usual and your new access is
\cy  there. Enjoy the \lgSample BBS\cy.
)";

// Splits at each line feed: "a\n\nb\n" gives "a", "" and "b". Blank lines inside the text are
// kept, and WriteText puts the CR LF back on.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    // Without a line feed the rest of the text was the last line, so all of it is removed; npos +
    // 1 would be 0 and the loop would never end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

bool WriteDoorFiles(const Options& o, const std::string& dir) {
  // The order is the file's format, one value a line. The fifth, TRUE, is the line that says
  // whether the door appends to exclude.cfg; the area code follows as an optional sixth. This
  // local `cfg` hides the namespace alias of that name.
  std::vector<std::string> cfg = {std::string(1, o.preset), "ATDT", "+++", "ATH0", "TRUE"};
  if (!o.areaCode.empty()) cfg.push_back(o.areaCode);
  // exclude.cfg gets no bytes at all, an empty list. The chain stops at the first file that fails.
  return WriteText(dir + "telver.cfg", cfg) && WriteFile(dir + "exclude.cfg", {}) &&
         WriteText(dir + "header.rip", {"!|*|1K|#|#|#"}) && WriteText(dir + "intro.txt", Lines(kIntro)) &&
         WriteText(dir + "callnote.txt", Lines(kCallNote)) && WriteText(dir + "validate.txt", Lines(kValidate));
}

bool Exists(const std::string& path) { return platform::PathExists(path); }

// A sample written over a real BBS would replace its users without a word.
bool RefuseExisting(const Options& o, const std::string& dir, const std::string& dataDir) {
  if (o.force) return false;
  std::vector<std::string> found;
  // A door-only run looks just for the door's two .cfg files. The text files it also writes do not
  // hold it back.
  if (o.doorOnly) {
    for (const char* name : {"telver.cfg", "exclude.cfg"})
      if (Exists(dir + "/" + name)) found.push_back(dir + "/" + name);
  } else {
    if (Exists(dir + "/CONFIG.SL2")) found.push_back(dir + "/CONFIG.SL2");
    for (const std::string& d : {dir, dataDir}) {
      // A USER.SL2 in DIR stops even a --config-only run, as it marks a BBS; one in a separate
      // data folder matters only when data files are to be written. With both folders the same it
      // is found twice, which does no harm, since the message names just the first find.
      if (Exists(d + "/USER.SL2") && (d == dir || !o.configOnly)) found.push_back(d + "/USER.SL2");
    }
  }
  if (found.empty()) return false;
  std::fprintf(stderr, "make-sample-bbs: %s already holds %s; --force writes the sample over it\n", dir.c_str(),
               found.front().c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (util::AnswerHelpOrVersion(argc, argv, "make-sample-bbs", kUsage)) return 0;
  Options o;
  if (!ParseArgs(argc, argv, o)) return 1;
  // Without --data-path the data files go beside CONFIG.SL2.
  std::string dataDir = o.dataPath.empty() ? o.dir : o.dataPath;
  // All that can be refused is tested before the first folder is made: existing files here, then
  // the paths, then the length of the data path.
  if (RefuseExisting(o, o.dir, dataDir)) return 1;
  std::string dirAbs, dataAbs;
  if (!AbsoluteDir(o.dir, dirAbs)) return 1;
  // Leaves before the data path is resolved, so a door-only run neither needs nor checks
  // --data-path.
  if (o.doorOnly) {
    if (!MakeDirs(dirAbs) || !WriteDoorFiles(o, dirAbs)) return 1;
    std::printf("Sample door files in %s\n", dirAbs.c_str());
    return 0;
  }
  if (!AbsoluteDir(dataDir, dataAbs)) return 1;
  // Measured on the resolved path with its closing slash, because that is the text stored in
  // CONFIG.SL2; a short relative path can be too long once it is absolute.
  if (dataAbs.size() > cfg::pathCapacity) {
    std::fprintf(stderr, "make-sample-bbs: data path %s is longer than the %d characters CONFIG.SL2 holds\n",
                 dataAbs.c_str(), cfg::pathCapacity);
    return 1;
  }
  // With --config-only the data folder is named in CONFIG.SL2 but not made.
  if (!MakeDirs(dirAbs) || (!o.configOnly && !MakeDirs(dataAbs))) return 1;
  // Written before the data files and the door's, so if a later write fails CONFIG.SL2 is already
  // there, and the next run needs --force.
  if (!WriteFile(dirAbs + "CONFIG.SL2", ConfigImage(o, dataAbs))) return 1;
  if (!o.configOnly && !WriteDataFiles(o, dataAbs)) return 1;
  if (!WriteDoorFiles(o, dirAbs)) return 1;

  std::printf("Sample BBS in %s (data in %s), %d node%s, caller on line: user %ld\n", dirAbs.c_str(), dataAbs.c_str(),
              o.nodes, o.nodes == 1 ? "" : "s", static_cast<long>(o.user));
  // With --config-only no user was written, so there is none to list.
  if (!o.configOnly) {
    std::printf("%-4s %-14s %-14s %s\n", "user", "name", "phone", "password");
    for (int i = 0; i < o.users; ++i) {
      UserInfo u = UserAt(i);
      std::printf("%-4d %-14s %-14s %s\n", i + 1, u.name.c_str(), u.phone.empty() ? "(none)" : u.phone.c_str(),
                  u.password.empty() ? "(none)" : u.password.c_str());
    }
  }
  return 0;
}
