// The host's configuration CONFIG.SL2, read whole into one 6858-byte image,
// and the node files NODES.SL2 and CHAT.SL2, grown so that every node has a
// record. Fields are read from the image through the accessors below, at the
// offsets of the host's format; nothing is ever written back to CONFIG.SL2.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/bytes.h"
#include "util/dates.h"
#include "util/shortstr.h"

namespace bbsdata {

inline constexpr size_t kConfigSize = 6858;
inline constexpr size_t kNodeRecordSize = 128;
inline constexpr size_t kChatRecordSize = 512;
inline constexpr size_t kAccessBlockSize = 16;
inline constexpr size_t kPresetSize = 39;
inline constexpr int kPresetCount = 12;
// Older configurations have other layouts.
inline constexpr int16_t kMinConfigVersion = 200;

// Offsets in the configuration image.
namespace cfg {
inline constexpr size_t nodeNumber = 57;        // int16
inline constexpr size_t nodeCount = 59;         // int16
inline constexpr size_t version = 61;           // int16
inline constexpr size_t dataPath = 155;         // string
inline constexpr size_t chatPath = 201;         // string
inline constexpr size_t userNumber = 616;       // int32
inline constexpr size_t remoteCaller = 689;     // byte
inline constexpr size_t speedCode = 691;        // byte
inline constexpr size_t ansi = 693;             // byte
inline constexpr size_t commPort = 709;         // byte
inline constexpr size_t portParameter = 803;    // uint16
inline constexpr size_t speedLocked = 807;      // byte
inline constexpr size_t lockedSpeedCode = 808;  // byte
inline constexpr size_t dateFormat = 811;       // byte
inline constexpr size_t delayMethod = 816;      // byte
inline constexpr size_t presetBase = 1154;      // preset k at presetBase + 39 k
inline constexpr size_t rip = 6159;             // byte
// The string fields' room: the next used field begins 46 bytes after the
// data path, so each path holds at most 45 characters.
inline constexpr uint8_t pathCapacity = 45;
}  // namespace cfg

// Offsets in an access preset and in an access block.
namespace preset {
inline constexpr size_t days = 0;    // int16
inline constexpr size_t access = 2;  // AccessBlock
}  // namespace preset
namespace access {
inline constexpr size_t messageAccess = 4;   // int16
inline constexpr size_t fileAccess = 6;      // int16
inline constexpr size_t transferRatio = 8;   // uint8
inline constexpr size_t dailyTimeLimit = 9;  // int16
inline constexpr size_t callTimeLimit = 11;  // int16
inline constexpr size_t expiry = 13;         // PackedDate
}  // namespace access
// The expiry is the block's last field, and a preset holds a whole block.
static_assert(access::expiry + util::kPackedDateSize == kAccessBlockSize);
static_assert(preset::access + kAccessBlockSize <= kPresetSize);

// The configuration image. Other modules read it; LoadBbsConfig fills it
// (telver-check reads it in for its look), and the dialer changes speedCode
// in memory.
extern std::array<uint8_t, kConfigSize> BbsConfig;
// Where CONFIG.SL2 is looked for, at most kConfigDirectoryMax characters
// (and the "/" added to a full one); empty: the current directory, then
// RADEV.
extern util::ShortStr ConfigDirectory;
inline constexpr size_t kConfigDirectoryMax = 60;
// ConfigDirectory := `dir`, cut to kConfigDirectoryMax characters, as the
// command line's folder and RADEV's both are.
void SetConfigDirectory(std::string_view dir);

enum : uint8_t { kLoadConfig = 1, kLoadNodes = 2, kLoadChat = 4 };

void BbsConfigStartup();
// Ends a directory with its separator, which on Linux is "/" where the
// host's own step added a backslash: a text that is not empty and does not
// end in "/" gets one; an empty text (the current directory) stays empty.
void AddTrailingSlash(util::ShortStr& dir);
// Looks for CONFIG.SL2 as LoadBbsConfig does: in ConfigDirectory (its "/"
// added); when that is empty, in the current directory and then in RADEV,
// which then becomes ConfigDirectory. 0 with the file's size when found,
// or the error of the last look.
int16_t FindBbsConfig(int32_t& size);
// Where NODES.SL2 is opened, in this order: the data path, ConfigDirectory.
std::array<std::string, 2> NodeFilePaths();
bool LoadBbsConfig(uint8_t flags);
void CloseBbsFiles();

// The console's line for a CONFIG.SL2 of the wrong size or version (exit
// code 1), and what is wrong with the one at `path`, in the words standard
// error and telver-check give.
inline constexpr std::string_view kVersionMismatch = "Version mismatch -- Please run CONFIG program";
// What the door shows the caller and logs, after its "ERROR - ", when its
// BBS files do not open; telver-check quotes it.
inline constexpr std::string_view kConfigUnavailable = "Unable to open CONFIG.SL2 file...";
// The one rule of a CONFIG.SL2 the programs take, in words for standard
// error and telver-check: what is wrong with this size or version, empty
// when nothing is.
std::string ConfigSizeProblem(const std::string& path, int32_t size);
std::string ConfigVersionProblem(const std::string& path, int16_t version);

// Named reads of the image.
inline std::span<const uint8_t> Image() { return BbsConfig; }
inline int16_t NodeNumber() { return util::LoadI16(Image(), cfg::nodeNumber); }
inline int16_t NodeCount() { return util::LoadI16(Image(), cfg::nodeCount); }
inline int16_t Version() { return util::LoadI16(Image(), cfg::version); }
inline util::ShortStr DataPath() { return util::LoadShortStr(Image(), cfg::dataPath, cfg::pathCapacity); }
inline util::ShortStr ChatPath() { return util::LoadShortStr(Image(), cfg::chatPath, cfg::pathCapacity); }
inline int32_t UserNumber() { return util::LoadI32(Image(), cfg::userNumber); }
inline uint8_t RemoteCaller() { return util::Load8(Image(), cfg::remoteCaller); }
inline uint8_t SpeedCode() { return util::Load8(Image(), cfg::speedCode); }
inline void SetSpeedCode(uint8_t code) { util::Store8(BbsConfig, cfg::speedCode, code); }
inline uint8_t Ansi() { return util::Load8(Image(), cfg::ansi); }
inline uint8_t CommPort() { return util::Load8(Image(), cfg::commPort); }
inline uint16_t PortParameter() { return util::Load16(Image(), cfg::portParameter); }
inline uint8_t SpeedLocked() { return util::Load8(Image(), cfg::speedLocked); }
inline uint8_t LockedSpeedCode() { return util::Load8(Image(), cfg::lockedSpeedCode); }
// The speed code the caller's port is opened at: the locked one when the
// speed is locked.
inline uint8_t PortSpeedCode() { return SpeedLocked() != 0 ? LockedSpeedCode() : SpeedCode(); }
inline uint8_t DateFormat() { return util::Load8(Image(), cfg::dateFormat); }
inline uint8_t DelayMethodByte() { return util::Load8(Image(), cfg::delayMethod); }
inline uint8_t Rip() { return util::Load8(Image(), cfg::rip); }

// The preset a text names: the code of its first character, upper-cased,
// minus 64, so "A" is 1 and "l" 12; an empty text gives -64. Only the
// numbers PresetExists takes name one; the rest mean no preset.
int16_t PresetIndexOf(std::string_view text);
inline bool PresetExists(int k) { return k >= 1 && k <= kPresetCount; }
inline char PresetLetter(int k) { return static_cast<char>(64 + k); }

// Where preset k lies in the image (preset A at 1193, B at 1232).
inline constexpr size_t PresetOffset(int k) { return cfg::presetBase + kPresetSize * static_cast<size_t>(k); }
// Access preset k; empty unless PresetExists(k).
std::span<const uint8_t> AccessPreset(int k);
inline int16_t PresetDays(int k) { return util::LoadI16(AccessPreset(k), preset::days); }
inline std::span<const uint8_t> PresetAccess(int k) {
  auto p = AccessPreset(k);
  return p.empty() ? p : p.subspan(preset::access, kAccessBlockSize);
}

// The fields of an access block that are shown and that set the time left.
struct AccessLimits {
  int16_t messageAccess = 0;
  int16_t fileAccess = 0;
  uint8_t transferRatio = 0;
  int16_t dailyTimeLimit = 0;
  int16_t callTimeLimit = 0;
};
inline AccessLimits LimitsOf(std::span<const uint8_t> block) {
  return {util::LoadI16(block, access::messageAccess), util::LoadI16(block, access::fileAccess),
          util::Load8(block, access::transferRatio), util::LoadI16(block, access::dailyTimeLimit),
          util::LoadI16(block, access::callTimeLimit)};
}

}  // namespace bbsdata
