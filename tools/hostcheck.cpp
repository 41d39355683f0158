/*
 * Works in two stages joined by the shared image bbsdata::BbsConfig. CheckConfig finds CONFIG.SL2
 * and loads it into that image; CheckDataFiles then takes the data path, the node numbers and the
 * caller from the image, so it needs a CheckConfig that returned true. A bad data path ends the
 * second stage at once, since the other files' names are built on it; after that the checks of the
 * file system, NODES.SL2, USER.SL2 and ALIAS.SL2 run one after the other, and a problem in one
 * does not stop the next. Each file is held by a HostFile, which closes it on whatever path the
 * check leaves.
 */
#include "tools/hostcheck.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/sharedfile.h"
#include "bbsdata/userfile.h"
#include "platform/files.h"
#include "tools/datafs.h"
#include "tools/report.h"
#include "tools/textscan.h"

namespace tools {
namespace {

// A whole read of `count` bytes at `position` of an open file.
bool ReadAt(platform::Handle h, int32_t position, void* buffer, uint16_t count) {
  // A read that succeeds but moves fewer bytes, as at the end of a file, counts as a failure here,
  // so callers never work on a half-filled buffer.
  uint16_t moved = 0;
  return platform::SeekFile(h, position) == 0 && platform::ReadFile(h, buffer, count, moved) == 0 && moved == count;
}

// Opened the way the door opens the host's files (for reading and writing,
// which a read-only file refuses), but never written.
struct HostFile {
  // An empty file has size 0 and is still a found file.
  int32_t size = -1;  // -1: not found
  // Stays 0 both after a good open and when no open was tried because the file was not found,
  // which is why Usable also tests the size.
  int16_t openError = 0;
  platform::Handle handle = platform::kNoHandle;

  explicit HostFile(const std::string& path) {
    if (platform::FindFile(path, size) != 0) {
      size = -1;
      return;
    }
    // A failed open is kept as a code, not reported here: the callers word it through CannotOpen,
    // each with its own consequence for the door.
    openError = platform::OpenFile(path, handle);
  }
  ~HostFile() {
    if (handle != platform::kNoHandle) platform::CloseFile(handle);
  }
  // A copy would close the same handle a second time.
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  bool Usable() const { return size >= 0 && openError == 0; }
};

// The ending shared by the reports on CONFIG.SL2, NODES.SL2 and USER.SL2.
std::string UnableToOpen() {
  return "the door shows \"" + std::string(bbsdata::kConfigUnavailable) + "\" and ends with exit code 2";
}

// Meant for a file that was found: for a missing one openError is still 0, so CheckUsers and
// CheckAliases test the size before they come here.
std::string CannotOpen(const std::string& path, const HostFile& file) {
  return path + " cannot be opened for reading and writing (" + ErrorText(file.openError) + ")";
}

// Begins with the colon because it is appended straight to the text that ConfigSizeProblem or
// ConfigVersionProblem returns.
std::string Mismatch() {
  return ": the door says \"" + std::string(bbsdata::kVersionMismatch) + "\" and ends with exit code 1";
}

// With a folder given, that folder alone is named; without one, the door's folder and RADEV are. A
// RADEV that is set but empty reads as "not set".
void ReportNotFound(const char* configArg) {
  std::string looked =
      configArg != nullptr
          ? "in " + Quoted(bbsdata::ConfigDirectory.View())
          : "in the door's folder nor in RADEV (" +
                (platform::GetEnv("RADEV").empty() ? std::string("not set") : Quoted(platform::GetEnv("RADEV"))) + ")";
  Problem("CONFIG.SL2 is not found " + looked + ": " + UnableToOpen());
}

// Found, of the right size and version: read into the programs' image.
bool ReadConfig(int32_t size) {
  std::string path = Shown(bbsdata::ConfigDirectory.Str() + "CONFIG.SL2");
  // The size comes first because the read below asks for exactly kConfigSize bytes. An empty text
  // from the checker means there is no problem.
  if (std::string problem = bbsdata::ConfigSizeProblem(path, size); !problem.empty()) {
    Problem(problem + Mismatch());
    return false;
  }
  HostFile file(bbsdata::ConfigDirectory.Str() + "CONFIG.SL2");
  if (!file.Usable()) {
    Problem(CannotOpen(path, file) + ": " + UnableToOpen());
    return false;
  }
  if (!ReadAt(file.handle, 0, bbsdata::BbsConfig.data(), static_cast<uint16_t>(bbsdata::kConfigSize))) {
    Problem(path + " cannot be read: the door ends with a run-time error");
    return false;
  }
  // The version is taken from the image, so it can be tested only after the read. On a mismatch
  // the image is already filled, though the result is false and its values are not to be used.
  if (std::string problem = bbsdata::ConfigVersionProblem(path, bbsdata::Version()); !problem.empty()) {
    Problem(problem + Mismatch());
    return false;
  }
  Say("CONFIG.SL2: " + path + ", version " + Num(bbsdata::Version()));
  return true;
}

// What the image says of this node and of the caller on line now.
void DescribeNodeAndCaller() {
  Say("this node: " + Num(bbsdata::NodeNumber()) + " of " + Num(bbsdata::NodeCount()) +
      (bbsdata::NodeCount() > 1 ? " (the nodes lock the shared files while they write)" : ""));
  Say("the caller on line now: user " + Num(bbsdata::UserNumber()) + ", " +
      (bbsdata::RemoteCaller() == 1 ? "remote" : "local") + ", comm port " + Num(bbsdata::CommPort()) +
      ", speed code " + Num(bbsdata::SpeedCode()) + (bbsdata::Ansi() != 0 ? ", ANSI" : ", no ANSI") +
      (bbsdata::Rip() != 0 ? ", RIP" : ""));
  // Any value other than 1 counts as local, the same test as in the line printed above.
  if (bbsdata::RemoteCaller() != 1)
    Note("CONFIG.SL2 names a local logon now: the door would refuse it (the host sets this for each call)");
  if (bbsdata::CommPort() == 0)
    Note(
        "CONFIG.SL2 names comm port 0: the door opens no port through the host's service, which serves the "
        "caller's line all the same, so the door still ends the first call and dials only once it has ended");
  if (bbsdata::DelayMethodByte() >= 3)
    Problem("CONFIG.SL2 has delay method " + Num(bbsdata::DelayMethodByte()) +
            ", which makes every wait of the door zero: the modem's escape gets no guard time, so calls are "
            "ended by dropping DTR (the modem needs &D2), and the dial does not wait for the callback, so no "
            "caller can be validated; use 0, 1 or 2");
}

// The later checks join this path and a file name with nothing between them, so a path without its
// final slash names another file: "/bbs/data" and USER.SL2 give "/bbs/dataUSER.SL2". Returning
// false keeps CheckDataFiles from reporting a row of missing files for this one cause.
bool CheckDataPath() {
  util::ShortStr data = bbsdata::DataPath();
  if (data.Empty()) {
    Problem("CONFIG.SL2 stores no data path: the door looks for USER.SL2 in its own folder");
    return false;
  }
  // The empty path has returned above, so Length() - 1 is a valid index.
  if (data.At(data.Length() - 1) != '/') {
    Problem("the data path " + Quoted(data.View()) + " stored in CONFIG.SL2 does not end in \"/\": the door opens " +
            Quoted(data.Str() + "USER.SL2") + "; store it as " + Quoted(data.Str() + "/"));
    return false;
  }
  Say("data path: " + data.Str());
  return true;
}

// Nodes on several machines keep each other's changes only where the
// shared file system carries the header lock and shows each write at once.
void CheckDataFileSystem() {
  const std::string folder = Shown(bbsdata::DataPath().Str());
  DataFileSystem fs;
  if (!LookAtDataFileSystem(folder, bbsdata::NodeCount() > 1, fs)) {
    Note("the mount table does not say which file system holds " + folder);
    return;
  }
  Say("the data folder is on " + fs.described);
  for (const std::string& w : fs.warnings) Warning(w);
  // With a single node no other machine shares the exclusion list, so its place matters just for
  // several nodes. An empty text from ListOfItsOwn means nothing to warn of.
  if (bbsdata::NodeCount() > 1) {
    const std::string w = ListOfItsOwn(DoorFolder() + "exclude.cfg", DoorFolder(), fs);
    if (!w.empty()) Warning(w);
  }
}

void CheckNodes() {
  std::array<std::string, 2> paths = bbsdata::NodeFilePaths();
  const std::string* path = nullptr;
  // The first name that exists wins, even if it later proves unusable. `path` points into `paths`,
  // which must therefore outlive it.
  for (const std::string& p : paths) {
    int32_t size = 0;
    if (platform::FindFile(p, size) == 0) {
      path = &p;
      break;
    }
  }
  if (path == nullptr) {
    Problem("NODES.SL2 is found neither as " + Shown(paths[0]) + " nor as " + Shown(paths[1]) + ": " + UnableToOpen());
    return;
  }
  HostFile file(*path);
  std::string shown = Shown(*path);
  if (!file.Usable()) {
    Problem(CannotOpen(shown, file) + ": " + UnableToOpen());
    return;
  }
  // The division drops a partial last record. The cut is reported, but the check goes on with the
  // whole records.
  int32_t records = file.size / static_cast<int32_t>(bbsdata::kNodeRecordSize);
  if (file.size % static_cast<int32_t>(bbsdata::kNodeRecordSize) != 0) {
    Problem(shown + " is cut: its " + Num(file.size) + " bytes are no whole number of " +
            Num(bbsdata::kNodeRecordSize) + "-byte node records");
  }
  int16_t node = bbsdata::NodeNumber(), count = bbsdata::NodeCount();
  // The door adds zero records up to the node count, then reads its own.
  int32_t after = records <= count ? count + 1 : records;
  // Records count from 0, so a node count of 4 needs five of them. With 3 records in the file the
  // door fills up to 5 and nodes 0 to 4 pass; with 10 records nothing is added and nodes 0 to 9
  // pass.
  if (node < 0 || node >= after) {
    Problem("this node, " + Num(node) + ", has no record in " + shown + " (records 0 to " + Num(after - 1) +
            " after the door adds those up to the node count): the door ends with a READ error, exit code 2");
    return;
  }
  Say("NODES.SL2: " + shown + ", " + Counted(records, "record", "records") +
      (records <= count ? "; the door adds zero records up to node " + Num(count) : ""));
}

// USER.SL2 as its header lays it out.
struct UserLayout {
  // Filled by ReadUserLayout and valid only when that returned true: recordSize is then not 0 and
  // dataOffset lies within the file. `records` counts whole records.
  uint16_t recordSize = 0;
  int32_t dataOffset = 0;
  int32_t records = 0;
};

// A raise writes the access block and the time left; a record that ends
// before them keeps what fits, so the caller hears of an upgrade it lacks.
void CheckRoomForTheRaise(const std::string& path, uint16_t recordSize) {
  namespace u = bbsdata::user;
  if (recordSize >= u::raisedEnd) return;
  // A record that ends before the access block would make the difference negative, and as a size_t
  // a huge number; the test turns that into 0, "none of it".
  const size_t kept = recordSize > u::access ? recordSize - u::access : 0;
  Problem(path + " has records of " + Num(recordSize) +
          " bytes, too short for the access the door raises: it writes the access block and the time left at bytes " +
          Num(u::access) + " to " + Num(u::raisedEnd - 1) +
          " of a record, so a validated caller is told of the upgrade while the record keeps " +
          (kept == 0
               ? std::string("none of it")
               : "only " + Num(static_cast<long>(kept)) + " of those " + Num(u::raisedEnd - u::access) + " bytes"));
}

// The header of USER.SL2 and the records it gives room for; false
// (reported) when the door could not use them.
bool ReadUserLayout(const std::string& path, HostFile& file, UserLayout& out) {
  std::array<uint8_t, bbsdata::kHeaderSize> h{};
  // A file long enough whose read fails gets the same message as a short one.
  if (file.size < bbsdata::kHeaderSize || !ReadAt(file.handle, 0, h.data(), bbsdata::kHeaderSize)) {
    Problem(path + " is cut: " + Num(file.size) + " bytes, shorter than its " + Num(bbsdata::kHeaderSize) +
            "-byte header: the door ends with a READ error, exit code 2");
    return false;
  }
  out.recordSize = bbsdata::HeaderRecordSize(h);
  out.dataOffset = bbsdata::HeaderDataOffset(h);
  // Must come before the division and the remainder below, which a size of 0 would break.
  if (out.recordSize == 0) {
    Problem(path + " gives a record size of 0: the door would read and write empty records");
    return false;
  }
  // An offset equal to the file size is let through: it describes a file with a header and no
  // records.
  if (out.dataOffset < 0 || out.dataOffset > file.size) {
    Problem(path + " puts its first record at " + Num(out.dataOffset) + ", outside the file of " + Num(file.size) +
            " bytes");
    return false;
  }
  // With the first record at 128, a file of 1200 bytes and records of 256, the room is 1072: 4
  // whole records and 48 bytes of a cut fifth. The cut is reported without ending the check, as
  // the caller's own record may still be whole.
  int32_t room = file.size - out.dataOffset;
  out.records = room / out.recordSize;
  if (room % out.recordSize != 0)
    Problem(path + " is cut: its last record holds " + Num(room % out.recordSize) + " of " + Num(out.recordSize) +
            " bytes");
  Say("USER.SL2: " + path + ", " + Counted(out.records, "record", "records") + " of " + Num(out.recordSize) + " bytes");
  CheckRoomForTheRaise(path, out.recordSize);
  return true;
}

// The nodes take turns through this lock; a file system without byte-range
// locks ends a run at its first write-back.
void CheckHeaderLock(const std::string& path, HostFile& file) {
  // A trial of the lock on the header's bytes. A lock violation means another program has it,
  // which shows that locks work on this file system, so it earns a note; any other error is a
  // problem.
  int16_t error = platform::LockFileRange(file.handle, platform::LockOp::Lock, 0, bbsdata::kHeaderSize);
  if (error == 0) {
    // Given back at once, so that a running node does not have to wait for the checker.
    platform::LockFileRange(file.handle, platform::LockOp::Unlock, 0, bbsdata::kHeaderSize);
    Say("the header lock of USER.SL2 can be taken");
  } else if (error == platform::dos::kLockViolation) {
    Note("another program holds the header lock of " + path + " just now");
  } else {
    Problem(path + " takes no byte-range lock (error " + Num(error) +
            "): with more than one node the door ends at its first header lock");
  }
}

// The caller's record where the programs' own position rule puts it.
void CheckCallerRecord(const std::string& path, HostFile& file, const UserLayout& layout) {
  // Takes the two layout values just read from the header, so that RecordPosition applies the
  // programs' own rule to this file.
  bbsdata::SharedFile shared;
  shared.recordSize = layout.recordSize;
  shared.dataOffset = layout.dataOffset;
  int32_t user = bbsdata::UserNumber();
  int32_t position = bbsdata::RecordPosition(shared, user);
  // The sum is made in 64 bits: a position near the top of int32_t plus a record of up to 65535
  // bytes would overflow 32 bits and could pass the test.
  if (position < 0 || static_cast<int64_t>(position) + layout.recordSize > file.size) {
    Problem("the caller on line, user " + Num(user) + ", has no whole record in " + path + " (it holds " +
            Num(layout.records) + "): the door ends with a READ error, exit code 2");
    return;
  }
  std::vector<uint8_t> record(layout.recordSize);
  if (!ReadAt(file.handle, position, record.data(), layout.recordSize)) {
    Problem("the record of user " + Num(user) + " in " + path + " cannot be read");
    return;
  }
  Say("user " + Num(user) + ": " + Quoted(bbsdata::UserName(record).View()) + ", phone " +
      Quoted(bbsdata::UserPhone(record).View()));
}

void CheckUsers() {
  std::string path = bbsdata::DataPath().Str() + "USER.SL2";
  HostFile file(path);
  // Missing and refused are told apart, since the sysop mends them differently.
  if (file.size < 0) {
    Problem(path + " is missing: " + UnableToOpen());
    return;
  }
  if (!file.Usable()) {
    Problem(CannotOpen(path, file) + ": " + UnableToOpen());
    return;
  }
  UserLayout layout;
  // The layout must be sound before the caller's record is looked for, because the position is
  // computed from it.
  if (!ReadUserLayout(path, file, layout)) return;
  if (bbsdata::NodeCount() > 1) CheckHeaderLock(path, file);
  CheckCallerRecord(path, file, layout);
}

void CheckAliases() {
  std::string path = bbsdata::DataPath().Str() + "ALIAS.SL2";
  HostFile file(path);
  if (file.size < 0) {
    Problem(path + " is missing: the host keeps its users' aliases there, beside USER.SL2");
    return;
  }
  if (!file.Usable()) {
    Problem(CannotOpen(path, file));
    return;
  }
  // The door reads one block of this file, so the file must reach the block's end. The size alone
  // is checked, not the contents.
  int32_t needed = bbsdata::kAliasBlockPosition + bbsdata::kAliasBlockSize;
  if (file.size < needed) {
    Problem(path + " is cut: " + Num(file.size) + " bytes, where the door reads " + Num(needed) +
            ": it ends with a READ error, exit code 2");
    return;
  }
  Say("ALIAS.SL2: " + path + ", " + Num(file.size) + " bytes");
}

}  // namespace

bool CheckConfig(const char* configArg) {
  Heading("The host's files:");
  if (configArg != nullptr) {
    std::string_view given(configArg);
    // Too long is reported but does not stop the check: the folder is still handed on, and the
    // search goes on with it.
    if (given.size() > bbsdata::kConfigDirectoryMax)
      Problem("the CONFIG.SL2 folder " + Quoted(given) + " is " + Num(static_cast<long>(given.size())) +
              " characters long; the door uses only its first " + Num(bbsdata::kConfigDirectoryMax));
    bbsdata::SetConfigDirectory(given);
  }
  int32_t size = 0;
  // From here on the file is named through bbsdata::ConfigDirectory, not through configArg.
  if (bbsdata::FindBbsConfig(size) != 0) {
    ReportNotFound(configArg);
    return false;
  }
  if (!ReadConfig(size)) return false;
  DescribeNodeAndCaller();
  return true;
}

void CheckDataFiles() {
  if (!CheckDataPath()) return;
  CheckDataFileSystem();
  CheckNodes();
  CheckUsers();
  CheckAliases();
}

}  // namespace tools
