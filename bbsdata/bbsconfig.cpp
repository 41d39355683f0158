// Finds CONFIG.SL2 (given directory, current directory, then RADEV), checks
// its size and version, reads it whole, and opens NODES.SL2 and CHAT.SL2,
// adding zero records so that every node up to the node count has one.
#include "bbsdata/bbsconfig.h"

#include <string>

#include "bbsdata/sharedfile.h"
#include "host/tickdelay.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "util/text.h"

namespace bbsdata {

std::array<uint8_t, kConfigSize> BbsConfig{};
util::ShortStr ConfigDirectory(static_cast<uint8_t>(kConfigDirectoryMax + 1));

namespace {

BlockFile ConfigFile;
BlockFile NodeFile;
BlockFile ChatFile;
bool ConfigOpened = false;
bool NodesOpened = false;
bool ChatOpened = false;
int16_t NodeNumberAtLoad = 0;
int16_t NodeCountAtLoad = 0;
int16_t VersionAtLoad = 0;
constexpr std::array<uint8_t, kChatRecordSize> kZeroRecord{};

std::string ConfigPath() { return ConfigDirectory.Str() + "CONFIG.SL2"; }

int16_t FindConfig(int32_t& size) { return platform::FindFile(ConfigPath(), size); }

// The console's line is the host's; `why`, on standard error, names the
// file and what is wrong with it.
[[noreturn]] void VersionMismatch(const std::string& why) {
  platform::console::WriteLine(kVersionMismatch);
  platform::Explain(why);
  CloseBbsFiles();
  platform::Exit(1);
}

// Where CONFIG.SL2 was looked for, for the line on standard error: the
// folder given, or the current folder and RADEV.
std::string PlacesLooked(bool given) {
  if (given) return "in " + ConfigDirectory.Str();
  std::string here;
  std::string places = "in the current folder";
  if (platform::CurrentFolder(here) == 0) places += " (" + here + ")";
  places += ConfigDirectory.Empty() ? " nor in RADEV (not set)" : " nor in RADEV (" + ConfigDirectory.Str() + ")";
  return places;
}

// The console's message names only CONFIG.SL2 whichever file failed: the
// one that did is named on standard error, as a text file is.
void ExplainOpen(const std::string& path, int16_t err) {
  platform::ExplainFailure("open " + path + " for reading and writing", err);
}

int16_t OpenAs(BlockFile& file, const std::string& path) {
  platform::Handle h = platform::kNoHandle;
  if (int16_t err = platform::OpenFile(path, h); err != 0) return err;
  file = BlockFile{h, path};
  return 0;
}

void CloseIf(BlockFile& file, bool& opened) {
  if (opened) platform::CloseFile(file.handle);
  opened = false;
  file.handle = platform::kNoHandle;
}

// Positions are formed in 32 bits, so node numbers beyond what 16-bit
// positions allowed work too; a negative node count adds nothing.
void GrowNodeFile(const BlockFile& file, int32_t recordSize, int16_t nodeCount) {
  int32_t size = 0;
  platform::CheckIo(platform::FileSize(file.handle, size));
  int32_t count = size / recordSize;
  for (int32_t k = count; k <= nodeCount; ++k)
    WriteBlock(file, kZeroRecord.data(), k * recordSize, static_cast<uint16_t>(recordSize));
}

// Finds CONFIG.SL2 and opens it; a file of the wrong size is the version
// mismatch. False when it is not found or will not open, which standard
// error explains: the callers' own words name only CONFIG.SL2.
bool OpenConfigFile() {
  const bool given = !ConfigDirectory.Empty();
  int32_t size = 0;
  if (int16_t err = FindBbsConfig(size); err != 0) {
    platform::ExplainFailure("find CONFIG.SL2 " + PlacesLooked(given), err);
    return false;
  }
  if (std::string problem = ConfigSizeProblem(ConfigPath(), size); !problem.empty()) VersionMismatch(problem);
  if (int16_t err = OpenAs(ConfigFile, ConfigPath()); err != 0) {
    ExplainOpen(ConfigPath(), err);
    return false;
  }
  ConfigOpened = true;
  return true;
}

// The image, read whole, and the copies of its node number, node count and
// version that the load keeps.
void ReadImage() {
  BbsConfig.fill(0);
  if (!ConfigOpened) platform::FatalIoExit(platform::dos::kNotOpen);
  platform::CheckIo(platform::SeekFile(ConfigFile.handle, 0));
  uint16_t moved = 0;
  platform::CheckIo(platform::ReadFile(ConfigFile.handle, BbsConfig.data(), kConfigSize, moved));
  if (moved < kConfigSize) platform::FatalIoExit(platform::dos::kReadPastEnd);
  VersionAtLoad = Version();
  NodeNumberAtLoad = NodeNumber();
  NodeCountAtLoad = NodeCount();
}

// What the image chooses for the whole run: locking when more than one node
// shares the files, and the clock the tick waits count on.
void SetLockingAndTickClock() {
  Multinode = NodeCountAtLoad > 1;
  host::DelayMethod = DelayMethodByte();
}

// NODES.SL2 in the data path, else beside CONFIG.SL2, grown so that every
// node has a record, and this node's record read. False when it opens in
// neither place, each named on standard error.
bool OpenNodeFile() {
  std::array<std::string, 2> paths = NodeFilePaths();
  int16_t inData = OpenAs(NodeFile, paths[0]);
  int16_t besideConfig = inData == 0 ? 0 : OpenAs(NodeFile, paths[1]);
  if (besideConfig != 0) {
    ExplainOpen(paths[0], inData);
    if (paths[1] != paths[0]) ExplainOpen(paths[1], besideConfig);
    return false;
  }
  NodesOpened = true;
  GrowNodeFile(NodeFile, kNodeRecordSize, NodeCountAtLoad);
  // None of the record's bytes is used: the read is the check that this
  // node has one. A negative node number gives a negative position, which
  // the block read refuses with its report instead of reading before the
  // file.
  std::array<uint8_t, kNodeRecordSize> nodeRecord{};
  ReadBlock(NodeFile, nodeRecord.data(), int32_t{NodeNumberAtLoad} * int32_t{kNodeRecordSize}, kNodeRecordSize);
  return true;
}

// CHAT.SL2 in the chat path, else in the data path, created when it is not
// there, and grown as the node file is.
bool OpenChatFile() {
  util::ShortStr chat = ChatPath();
  std::string path = (chat.Empty() ? DataPath().Str() : chat.Str()) + "CHAT.SL2";
  if (OpenAs(ChatFile, path) != 0) {
    platform::Handle h = platform::kNoHandle;
    if (int16_t err = platform::CreateFile(path, h); err != 0) {
      platform::ExplainFailure("create " + path, err);
      return false;
    }
    ChatFile = BlockFile{h, path};
  }
  ChatOpened = true;
  GrowNodeFile(ChatFile, kChatRecordSize, NodeCountAtLoad);
  return true;
}

}  // namespace

void BbsConfigStartup() {
  ConfigOpened = NodesOpened = ChatOpened = false;
  ConfigFile = NodeFile = ChatFile = BlockFile{};
  ConfigDirectory.Clear();
  BbsConfig.fill(0);
}

// The drive-letter rule ("C:" means that drive's current directory) has no
// meaning on Linux: only "/" ends a directory here.
void AddTrailingSlash(util::ShortStr& dir) {
  if (!dir.Empty() && dir.At(dir.Length() - 1) != '/') dir.Append('/');
}

int16_t PresetIndexOf(std::string_view text) {
  uint8_t first = text.empty() ? 0 : util::UpperAscii(static_cast<uint8_t>(text.front()));
  return static_cast<int16_t>(first - 64);
}

void SetConfigDirectory(std::string_view dir) { ConfigDirectory.Assign(dir.substr(0, kConfigDirectoryMax)); }

std::span<const uint8_t> AccessPreset(int k) {
  if (!PresetExists(k)) return {};
  return std::span<const uint8_t>(BbsConfig).subspan(PresetOffset(k), kPresetSize);
}

int16_t FindBbsConfig(int32_t& size) {
  AddTrailingSlash(ConfigDirectory);
  int16_t err = FindConfig(size);
  if (err != 0 && ConfigDirectory.Empty()) {
    std::string env = platform::GetEnv("RADEV");
    SetConfigDirectory(env);
    AddTrailingSlash(ConfigDirectory);
    err = FindConfig(size);
  }
  return err;
}

std::array<std::string, 2> NodeFilePaths() {
  return {DataPath().Str() + "NODES.SL2", ConfigDirectory.Str() + "NODES.SL2"};
}

std::string ConfigSizeProblem(const std::string& path, int32_t size) {
  if (size == static_cast<int32_t>(kConfigSize)) return {};
  return path + " is " + std::to_string(size) + " bytes long, not " + std::to_string(kConfigSize);
}

std::string ConfigVersionProblem(const std::string& path, int16_t version) {
  if (version >= kMinConfigVersion) return {};
  return path + " is of version " + std::to_string(version) + ", older than " + std::to_string(kMinConfigVersion);
}

// Without kLoadConfig the image is read again from the file an earlier
// load opened.
bool LoadBbsConfig(uint8_t flags) {
  bool ok = (flags & kLoadConfig) == 0 || OpenConfigFile();
  if (ok) {
    ReadImage();
    SetLockingAndTickClock();
    if (std::string problem = ConfigVersionProblem(ConfigPath(), VersionAtLoad); !problem.empty())
      VersionMismatch(problem);
  }
  if (ok && (flags & kLoadNodes) != 0) ok = OpenNodeFile();
  if (ok && (flags & kLoadChat) != 0) ok = OpenChatFile();
  if (!ok) CloseBbsFiles();
  return ok;
}

void CloseBbsFiles() {
  CloseIf(ConfigFile, ConfigOpened);
  CloseIf(NodeFile, NodesOpened);
  CloseIf(ChatFile, ChatOpened);
}

}  // namespace bbsdata
