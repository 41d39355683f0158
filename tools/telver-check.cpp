// telver-check: run by the sysop before the door goes live on a node. It
// looks at the door's folder and the host's files the way telver will, with
// the programs' own readers, says in plain words what the door will do and
// what is wrong, and exits 1 when something would make a run fail or quietly
// misbehave. It only reads: no file is created, grown or changed. Asked to,
// it talks to the node's modem, and leaves it as it found it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/doorcfg.h"
#include "bbsdata/sharedfile.h"
#include "bbsdata/userfile.h"
#include "hostcomm/config.h"
#include "hostcomm/serialline.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/mounts.h"
#include "platform/textfile.h"
#include "tools/datafs.h"
#include "tools/modemcheck.h"
#include "util/text.h"
#include "util/version.h"

namespace {

// Goes through the door's files in turn and prints a verdict on each. main enters the door's
// folder first, since the names used later are relative to it; CheckConfig then fills the
// CONFIG.SL2 image that supplies the data path, node, user and port settings, and without it the
// data file checks are skipped and the modem is not asked. CheckDoorConfig likewise loads the
// settings that CheckExclusions consults. Findings pass through Problem, Warning, Note and Say,
// and once the command line is accepted the count of problems alone decides between exit codes 0
// and 1.
constexpr const char* kUsage =
    "usage: telver-check [--modem DEVICE] DOORDIR [CONFIGDIR]\n"
    "Checks a node's setup before the door goes live. DOORDIR is the folder\n"
    "the host starts telver in (telver.cfg, exclude.cfg, telver.log, the\n"
    "display files); CONFIGDIR is the folder of CONFIG.SL2 as the host gives\n"
    "it to telver (relative to DOORDIR; default: DOORDIR, then $RADEV).\n"
    "Says what the door will do and what is wrong; exit code 0 when nothing\n"
    "is wrong, 1 when something would make a run fail or misbehave, 2 for a\n"
    "bad command line. It only reads files. --modem DEVICE (or HOSTCOMM set\n"
    "to serial:DEVICE) also asks the modem there whether it can prove a\n"
    "callback: AT, its guard time S12, DCD with no call, AT after a DTR drop;\n"
    "it stores and dials nothing.\n";

// Raised only by Problem; anything above 0 at the end of main gives exit code 1.
int Problems = 0;
// Used for the closing count only; warnings leave the exit code as it is.
int Warnings = 0;
// Set once by main from CheckConfig's result. DescribePreset and CheckModem test it before they
// take values from the CONFIG.SL2 image.
bool ConfigLoaded = false;
std::string DoorFolder;  // absolute, with its "/"
// The modem to ask, and what named it ("--modem", "HOSTCOMM").
std::string ModemDevice;
// Filled together with ModemDevice, by main for the option or by CheckLine for the environment.
std::string ModemNamedBy;

// A path the door opens relative to its folder, as the sysop can find it.
std::string Shown(const std::string& path) { return !path.empty() && path[0] == '/' ? path : DoorFolder + path; }

void Problem(const std::string& text) {
  ++Problems;
  std::printf("problem: %s\n", text.c_str());
}
// What depends on what the checker cannot see, such as whether nodes on
// other machines share the folder: said, but no problem.
void Warning(const std::string& text) {
  ++Warnings;
  std::printf("warning: %s\n", text.c_str());
}
void Note(const std::string& text) { std::printf("note: %s\n", text.c_str()); }
void Say(const std::string& text) { std::printf("  %s\n", text.c_str()); }
void Heading(const std::string& text) { std::printf("%s\n", text.c_str()); }

std::string Num(long n) { return std::to_string(n); }

std::string Quoted(std::string_view text) { return "\"" + util::Printable(text) + "\""; }

// A door text file as the text layer reads it: its lines, and whether any
// line ends in a line feed alone, which the layer does not take as a line
// end (the whole file then reads as one line).
struct TextScan {
  int16_t error = 0;  // of the open; 0: the file was read
  std::vector<std::string> lines;
  bool lfAlone = false;
};

// Reads the file twice: first by character, to find line feeds that stand alone, then by line
// through the text layer, to collect the lines. Only the first open sets `error`; should the
// second one fail, `error` stays 0 and `lines` is empty.
TextScan ScanText(const std::string& name) {
  TextScan scan;
  platform::TextFile file;
  scan.error = platform::TextOpenRead(file, name);
  if (scan.error != 0) return scan;
  uint8_t previous = 0;
  while (!platform::TextEof(file)) {
    uint8_t c = 26;
    if (platform::TextReadChar(file, c) != 0) break;
    // A carriage return just before the line feed makes an ordinary line end. The bytes 65 13 10
    // leave the flag alone, while 65 10 sets it, and so does a line feed as the very first
    // character, since `previous` starts at 0.
    if (c == 10 && previous != 13) scan.lfAlone = true;
    previous = c;
  }
  platform::TextClose(file);
  if (platform::TextOpenRead(file, name) != 0) return scan;
  while (!platform::TextEof(file)) {
    // The string has a capacity of 255, so what callers get as a whole line is whole only up to
    // that length.
    util::ShortStr line(255);
    if (platform::TextReadLine(file, line) != 0) break;
    scan.lines.push_back(line.Str());
  }
  platform::TextClose(file);
  return scan;
}

// `effect` finishes the sentence after "so", because the consequence differs from file to file.
void ReportLfAlone(const std::string& name, const TextScan& scan, const char* effect) {
  if (scan.lfAlone)
    Problem(name + " has lines that end in a line feed alone (as a Linux editor writes them); the door ends a "
                   "line only at a carriage return, so " + effect + ". Save it with CR LF line ends.");
}

// More than any exclusion list a sysop keeps.
constexpr size_t kLargestList = 16u << 20;

// A character 26 ends the file for the door. Entries an editor or an old
// append left after it are never compared; when the mark lies within the
// last 128 bytes, the door's next append writes over it and them. One
// further back stays, and whatever the door appended would land after it,
// read by no check: with the append on, the door validates nobody then.
void ReportHiddenEntries(const std::string& name) {
  std::string bytes;
  // This check says nothing when the bytes cannot be had; CheckExclusions has by then reported an
  // exclude.cfg that does not open.
  if (!platform::ReadSmallFile(name, bytes, kLargestList)) return;
  size_t mark = bytes.find('\x1a');
  if (mark == std::string::npos) return;
  // The distance counts the mark itself. In a file of 300 bytes a mark at offset 172 leaves 128
  // and will be overwritten; one at 171 leaves 129 and stays.
  const bool overwritten = bytes.size() - mark <= 128;
  // Relies on DoorConfig, so CheckDoorConfig has to run before this check.
  const bool refusing = !overwritten && bbsdata::DoorConfig.excludeValidated;
  std::vector<std::string> hidden;
  std::string entry;
  // Runs one step past the last byte and supplies a carriage return there, so that a last entry
  // without a line end is still collected.
  for (size_t i = mark + 1; i <= bytes.size(); ++i) {
    char c = i < bytes.size() ? bytes[i] : '\r';
    if (c != '\r' && c != '\x1a') {
      entry += c;
      continue;
    }
    // Splitting at the carriage return leaves the line feed of a CR LF pair at the head of the
    // next piece. "\n" alone is therefore an empty line, and "\n5551234" is the entry 5551234.
    if (!entry.empty() && entry != "\n") hidden.push_back(entry[0] == '\n' ? entry.substr(1) : entry);
    entry.clear();
  }
  // A file that merely ends in a character 26 stops here: the mark is within the last 128 bytes,
  // so `refusing` is false, and nothing is hidden behind it.
  if (hidden.empty() && !refusing) return;
  long line = 1 + static_cast<long>(std::count(bytes.begin(), bytes.begin() + static_cast<long>(mark), '\r'));
  std::string which = hidden.empty()      ? "nothing after it counts"
                      : hidden.size() == 1 ? "the entry after it, " + Quoted(hidden.front()) + ", refuses nothing"
                                           : "the " + Num(static_cast<long>(hidden.size())) +
                                                 " entries after it (the first " + Quoted(hidden.front()) +
                                                 ") refuse nothing";
  std::string then;
  if (overwritten && !hidden.empty())
    then = ", and the door's next append writes over " + std::string(hidden.size() == 1 ? "it" : "them");
  // Cannot meet the case above, since `refusing` is set only when the mark is not going to be
  // overwritten.
  if (refusing)
    then = ", and the door validates nobody while it is there: a number it appended would land after the mark, "
           "where no check reads it";
  Problem(name + " has a character 26 (an end-of-file mark) on line " + Num(line) +
          ": the door reads nothing after it, so " + which + then + ". Remove the character 26.");
}

// A whole read of `count` bytes at `position` of an open file.
bool ReadAt(platform::Handle h, int32_t position, void* buffer, uint16_t count) {
  // The buffer must hold `count` bytes. A short read counts as a failure even when the call itself
  // reports none, so callers never decode a partly filled buffer.
  uint16_t moved = 0;
  return platform::SeekFile(h, position) == 0 && platform::ReadFile(h, buffer, count, moved) == 0 && moved == count;
}

// Opened the way the door opens the host's files (for reading and writing,
// which a read-only file refuses), but never written.
struct HostFile {
  int32_t size = -1;  // -1: not found
  int16_t openError = 0;
  platform::Handle handle = platform::kNoHandle;

  // The file is looked up before it is opened, so that callers can tell a missing file (size -1)
  // from one that refuses the open (openError not 0) and word the two cases differently.
  explicit HostFile(const std::string& path) {
    if (platform::FindFile(path, size) != 0) {
      size = -1;
      return;
    }
    openError = platform::OpenFile(path, handle);
  }
  ~HostFile() {
    if (handle != platform::kNoHandle) platform::CloseFile(handle);
  }
  // The destructor closes the handle, so a copy would close the same handle a second time.
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  // Both tests are needed: a file that was not found leaves openError at 0.
  bool Usable() const { return size >= 0 && openError == 0; }
};

// Also used for NODES.SL2 and USER.SL2, for which the same message and exit code are reported.
const char* kUnableToOpen = "the door shows \"Unable to open CONFIG.SL2 file...\" and ends with exit code 2";

// CONFIG.SL2 into the programs' image; false when the door could not load it.
bool CheckConfig(const char* configArg) {
  Heading("The host's files:");
  if (configArg != nullptr) {
    std::string_view given(configArg);
    if (given.size() > bbsdata::kConfigDirectoryMax)
      Problem("the CONFIG.SL2 folder " + Quoted(given) + " is " + Num(static_cast<long>(given.size())) +
              " characters long; the door uses only its first " + Num(bbsdata::kConfigDirectoryMax));
    // Has to come before FindBbsConfig, which searches by it. Without an argument the folder is
    // not set here, and the search covers the door's folder and then RADEV.
    bbsdata::SetConfigDirectory(given);
  }
  int32_t size = 0;
  bool found = bbsdata::FindBbsConfig(size);
  if (!found) {
    std::string looked = configArg != nullptr ? "in " + Quoted(bbsdata::ConfigDirectory.View())
                                              : "in the door's folder nor in RADEV (" +
                                                    (platform::GetEnv("RADEV").empty()
                                                         ? std::string("not set")
                                                         : Quoted(platform::GetEnv("RADEV"))) + ")";
    Problem("CONFIG.SL2 is not found " + looked + ": " + kUnableToOpen);
    return false;
  }
  // Shown serves the messages only. The open below uses the plain name, which already resolves
  // from the door's folder because main has entered it.
  std::string path = Shown(bbsdata::ConfigDirectory.Str() + "CONFIG.SL2");
  // The size must match exactly, so a longer file is refused as well as a cut one, and the read
  // below asks for precisely the bytes that were found.
  if (size != static_cast<int32_t>(bbsdata::kConfigSize)) {
    Problem(path + " is " + Num(size) + " bytes long, not " + Num(bbsdata::kConfigSize) +
            ": the door says \"Version mismatch -- Please run CONFIG program\" and ends with exit code 1");
    return false;
  }
  HostFile file(bbsdata::ConfigDirectory.Str() + "CONFIG.SL2");
  if (!file.Usable()) {
    Problem(path + " cannot be opened for reading and writing (error " + Num(file.openError) + "): " +
            kUnableToOpen);
    return false;
  }
  // Loads the shared image that the accessors used from here on read. The version is part of it,
  // so it can be tested only after this read.
  if (!ReadAt(file.handle, 0, bbsdata::BbsConfig.data(), static_cast<uint16_t>(bbsdata::kConfigSize))) {
    Problem(path + " cannot be read: the door ends with a run-time error");
    return false;
  }
  if (bbsdata::Version() < bbsdata::kMinConfigVersion) {
    Problem(path + " is of version " + Num(bbsdata::Version()) + ", older than " + Num(bbsdata::kMinConfigVersion) +
            ": the door says \"Version mismatch -- Please run CONFIG program\" and ends with exit code 1");
    return false;
  }
  Say("CONFIG.SL2: " + path + ", version " + Num(bbsdata::Version()));
  Say("this node: " + Num(bbsdata::NodeNumber()) + " of " + Num(bbsdata::NodeCount()) +
      (bbsdata::NodeCount() > 1 ? " (the nodes lock the shared files while they write)" : ""));
  Say("the caller on line now: user " + Num(bbsdata::UserNumber()) + ", " +
      (bbsdata::RemoteCaller() == 1 ? "remote" : "local") + ", comm port " + Num(bbsdata::CommPort()) +
      ", speed code " + Num(bbsdata::SpeedCode()) + (bbsdata::Ansi() != 0 ? ", ANSI" : ", no ANSI") +
      (bbsdata::Rip() != 0 ? ", RIP" : ""));
  if (bbsdata::RemoteCaller() != 1)
    Note("CONFIG.SL2 names a local logon now: the door would refuse it (the host sets this for each call)");
  if (bbsdata::CommPort() == 0)
    Note("CONFIG.SL2 names comm port 0: the door opens no port through the host's service, which serves the "
         "caller's line all the same, so the door still ends the first call and dials only once it has ended");
  // Reported without giving up: the image is loaded, so the result is still true and the later
  // checks run.
  if (bbsdata::DelayMethodByte() >= 3)
    Problem("CONFIG.SL2 has delay method " + Num(bbsdata::DelayMethodByte()) +
            ", which makes every wait of the door zero: the modem's escape gets no guard time, so calls are "
            "ended by dropping DTR (the modem needs &D2), and the dial does not wait for the callback, so no "
            "caller can be validated; use 0, 1 or 2");
  return true;
}

// HOSTCOMM as the host will give it to the door, when it names a serial
// device: without DCD the door can never see a first call end, so it never
// dials.
void CheckLine() {
  const std::string value = platform::GetEnv("HOSTCOMM");
  // An unset or empty HOSTCOMM ends the check without a message.
  if (value.empty()) return;
  hostcomm::LineConfig config;
  std::string reason;
  if (!hostcomm::ParseLineConfig(value, config, reason)) {
    Problem("HOSTCOMM=" + util::Printable(value) + ": " + reason + "; the door ends with exit code 2");
    return;
  }
  if (config.kind == hostcomm::LineConfig::Kind::Console)
    Warning("HOSTCOMM=console makes the local terminal the caller's line: a validation there proves no callback, "
            "as no modem calls anyone; it is the sysop's try-out of the door, never for callers");
  // A device given with --modem wins over the one in HOSTCOMM. The value has been parsed all the
  // same, so a faulty one is reported even when the option names the modem.
  if (config.kind != hostcomm::LineConfig::Kind::Serial || !ModemDevice.empty()) return;
  ModemDevice = config.device;
  ModemNamedBy = "HOSTCOMM";
}

// The modem itself, at the port settings the door opens it with.
void CheckModem() {
  // No device from either source means that the modem section, heading included, is left out.
  if (ModemDevice.empty()) return;
  Heading("The modem:");
  if (!ConfigLoaded) {
    Note("the modem on " + util::Printable(ModemDevice) + " is not asked: the port's speed comes from CONFIG.SL2, which could not "
         "be read");
    return;
  }
  // The casts make each byte signed before it is widened for AskModem: a stored 255 arrives as -1,
  // not as 255.
  for (const tools::ModemFinding& f :
       tools::AskModem(ModemDevice, ModemNamedBy, static_cast<int8_t>(bbsdata::PortSpeedCode()),
                       static_cast<int8_t>(bbsdata::SpeedLocked()))) {
    switch (f.kind) {
      case tools::ModemFinding::Kind::Say: Say(f.text); break;
      case tools::ModemFinding::Kind::Warning: Warning(f.text); break;
      case tools::ModemFinding::Kind::Problem: Problem(f.text); break;
    }
  }
}

bool CheckDataPath() {
  util::ShortStr data = bbsdata::DataPath();
  if (data.Empty()) {
    Problem("CONFIG.SL2 stores no data path: the door looks for USER.SL2 in its own folder");
    // With false, main skips the checks of the data folder, the nodes, the users and the aliases,
    // so one wrong path is not reported again for every file under it.
    return false;
  }
  // The path and the file name are joined as they stand, so "/bbs/data" would lead to
  // "/bbs/dataUSER.SL2".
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
  tools::DataFileSystem fs;
  // The second argument tells whether several nodes share the folder, which bears on the file
  // system's warnings.
  if (!tools::LookAtDataFileSystem(folder, bbsdata::NodeCount() > 1, fs)) {
    Note("the mount table does not say which file system holds " + folder);
    return;
  }
  Say("the data folder is on " + fs.described);
  for (const std::string& w : fs.warnings) Warning(w);
  // With a single node nobody else keeps an exclusion list, so the question whether this node has
  // one of its own does not arise.
  if (bbsdata::NodeCount() > 1) {
    const std::string w = tools::ListOfItsOwn(DoorFolder + "exclude.cfg", DoorFolder, fs);
    if (!w.empty()) Warning(w);
  }
}

void CheckNodes() {
  std::array<std::string, 2> paths = bbsdata::NodeFilePaths();
  const std::string* path = nullptr;
  // The first name that is found wins, in the order NodeFilePaths gives. `path` points into
  // `paths`, which therefore has to outlive it.
  for (const std::string& p : paths) {
    int32_t size = 0;
    if (platform::FindFile(p, size) == 0) {
      path = &p;
      break;
    }
  }
  if (path == nullptr) {
    Problem("NODES.SL2 is found neither as " + Shown(paths[0]) + " nor as " + Shown(paths[1]) + ": " +
            kUnableToOpen);
    return;
  }
  HostFile file(*path);
  std::string shown = Shown(*path);
  if (!file.Usable()) {
    Problem(shown + " cannot be opened for reading and writing (error " + Num(file.openError) + "): " +
            kUnableToOpen);
    return;
  }
  // Whole records only. A remainder is reported below, but the check goes on with the whole ones.
  int32_t records = file.size / static_cast<int32_t>(bbsdata::kNodeRecordSize);
  if (file.size % static_cast<int32_t>(bbsdata::kNodeRecordSize) != 0) {
    Problem(shown + " is cut: its " + Num(file.size) + " bytes are no whole number of " +
            Num(bbsdata::kNodeRecordSize) + "-byte node records");
  }
  int16_t node = bbsdata::NodeNumber(), count = bbsdata::NodeCount();
  // The door adds zero records up to the node count, then reads its own.
  int32_t after = records <= count ? count + 1 : records;
  // Records count from 0, so a file filled up to node count 4 has five. With 3 records and a count
  // of 4, `after` is 5: node 4 fits and node 5 does not. With 10 records nothing is added and
  // nodes 0 to 9 fit.
  if (node < 0 || node >= after) {
    Problem("this node, " + Num(node) + ", has no record in " + shown + " (records 0 to " + Num(after - 1) +
            " after the door adds those up to the node count): the door ends with a READ error, exit code 2");
    return;
  }
  Say("NODES.SL2: " + shown + ", " + Num(records) + " record" + (records == 1 ? "" : "s") +
      (records <= count ? "; the door adds zero records up to node " + Num(count) : ""));
}

struct Header {
  uint16_t recordSize = 0;
  int32_t dataOffset = 0;
};

// The 12-byte header of a record file; false (reported) when it is cut.
bool ReadHeader(const std::string& path, HostFile& file, Header& out) {
  std::array<uint8_t, bbsdata::kHeaderSize> h{};
  // The size is tested first, so a file too short for a header is never read.
  if (file.size < bbsdata::kHeaderSize || !ReadAt(file.handle, 0, h.data(), bbsdata::kHeaderSize)) {
    Problem(path + " is cut: " + Num(file.size) + " bytes, shorter than its " + Num(bbsdata::kHeaderSize) +
            "-byte header: the door ends with a READ error, exit code 2");
    return false;
  }
  out.recordSize = bbsdata::HeaderRecordSize(h);
  out.dataOffset = bbsdata::HeaderDataOffset(h);
  return true;
}

void CheckUsers() {
  std::string path = bbsdata::DataPath().Str() + "USER.SL2";
  HostFile file(path);
  // Tested ahead of Usable, which is false for a missing file too and would lead to the message
  // about a failed open.
  if (file.size < 0) {
    Problem(path + " is missing: " + kUnableToOpen);
    return;
  }
  if (!file.Usable()) {
    Problem(path + " cannot be opened for reading and writing (error " + Num(file.openError) + "): " +
            kUnableToOpen);
    return;
  }
  Header h;
  if (!ReadHeader(path, file, h)) return;
  // Must stay ahead of the division and the remainder below, which use this number as divisor.
  if (h.recordSize == 0) {
    Problem(path + " gives a record size of 0: the door would read and write empty records");
    return;
  }
  // An offset equal to the file's size passes: that is a file with a header and no records.
  if (h.dataOffset < 0 || h.dataOffset > file.size) {
    Problem(path + " puts its first record at " + Num(h.dataOffset) + ", outside the file of " + Num(file.size) +
            " bytes");
    return;
  }
  // For example, a file of 512 bytes with its first record at 12 and records of 200 has a room of
  // 500: two whole records, and 100 bytes of a third that are reported as cut.
  int32_t room = file.size - h.dataOffset;
  int32_t records = room / h.recordSize;
  if (room % h.recordSize != 0)
    Problem(path + " is cut: its last record holds " + Num(room % h.recordSize) + " of " + Num(h.recordSize) +
            " bytes");
  Say("USER.SL2: " + path + ", " + Num(records) + " record" + (records == 1 ? "" : "s") + " of " +
      Num(h.recordSize) + " bytes");
  if (bbsdata::NodeCount() > 1) {
    // The nodes take turns through this lock; a file system without
    // byte-range locks ends a run at its first write-back.
    int16_t error = platform::LockFileRange(file.handle, platform::LockOp::Lock, 0, bbsdata::kHeaderSize);
    // The lock is given back at once, since running nodes need the same range for their own
    // writes.
    if (error == 0) {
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
  bbsdata::SharedFile shared;
  // Only the two header values are handed over; they are set by hand here because the file was
  // opened through HostFile.
  shared.recordSize = h.recordSize;
  shared.dataOffset = h.dataOffset;
  int32_t user = bbsdata::UserNumber();
  int32_t position = bbsdata::RecordPosition(shared, user);
  // The whole record has to lie within the file, not just its start. The sum is taken in 64 bits:
  // a position of 2147483600 plus a record of 200 bytes would not fit in 32.
  if (position < 0 || static_cast<int64_t>(position) + h.recordSize > file.size) {
    Problem("the caller on line, user " + Num(user) + ", has no whole record in " + path + " (it holds " +
            Num(records) + "): the door ends with a READ error, exit code 2");
    return;
  }
  // Sized by the file's own record size, which ReadHeader took from the header and which the test
  // above has shown to be above 0.
  std::vector<uint8_t> record(h.recordSize);
  if (!ReadAt(file.handle, position, record.data(), h.recordSize)) {
    Problem("the record of user " + Num(user) + " in " + path + " cannot be read");
    return;
  }
  Say("user " + Num(user) + ": " + Quoted(bbsdata::UserName(record).View()) + ", phone " +
      Quoted(bbsdata::UserPhone(record).View()));
}

void CheckAliases() {
  std::string path = bbsdata::DataPath().Str() + "ALIAS.SL2";
  HostFile file(path);
  if (file.size < 0) {
    Problem(path + " is missing: the host keeps its users' aliases there, beside USER.SL2");
    return;
  }
  if (!file.Usable()) {
    Problem(path + " cannot be opened for reading and writing (error " + Num(file.openError) + ")");
    return;
  }
  int32_t needed = bbsdata::kAliasBlockPosition + bbsdata::kAliasBlockSize;
  // Only the end of the block the door reads matters; a longer file is accepted.
  if (file.size < needed) {
    Problem(path + " is cut: " + Num(file.size) + " bytes, where the door reads " + Num(needed) +
            ": it ends with a READ error, exit code 2");
    return;
  }
  Say("ALIAS.SL2: " + path + ", " + Num(file.size) + " bytes");
}

void DescribePreset(int index) {
  std::string which = std::string("preset ") + bbsdata::PresetLetter(index);
  // Without CONFIG.SL2 only the letter can be named, as the access values and the day count come
  // from its image.
  if (!ConfigLoaded) {
    Say("a validated caller gets " + which + " (its settings are in CONFIG.SL2, which could not be read)");
    return;
  }
  const bbsdata::AccessLimits a = bbsdata::LimitsOf(bbsdata::PresetAccess(index));
  // 0 stands for no expiry, a positive number for days of access. A negative one is printed as it
  // is and then reported as a problem at the end.
  int16_t days = bbsdata::PresetDays(index);
  std::string expiry;
  if (days == 0) {
    expiry = "never expires";
  } else if (days < 0) {
    expiry = "day count " + Num(days);
  } else {
    expiry = "lasts " + Num(days) + " day" + (days == 1 ? "" : "s");
  }
  Say("a validated caller gets " + which + ": " + expiry + ", message access " + Num(a.messageAccess) +
      ", file access " + Num(a.fileAccess) + ", transfer ratio " + Num(a.transferRatio) + ", daily time limit " +
      Num(a.dailyTimeLimit) + ", call time limit " + Num(a.callTimeLimit));
  if (days < 0) Problem(which + " has a negative day count, " + Num(days));
}

// What the door's text layer makes of an open error: "error 2, file not
// found".
std::string ErrorText(int16_t code) {
  const char* name = platform::dos::ErrorName(code);
  return "error " + Num(code) + (name != nullptr ? std::string(", ") + name : std::string());
}

void CheckPresetLine(const bbsdata::DoorSettings& d, const std::string& line1) {
  // Three outcomes: an index with a preset behind it, 0 for the deliberate "none", and anything
  // else, which is a problem because the sysop probably meant a preset.
  if (bbsdata::PresetExists(d.presetIndex)) {
    Say("line 1, the preset: " + Quoted(line1));
    if (line1.size() > 1) Note("telver.cfg line 1 " + Quoted(line1) + ": only its first letter counts");
    DescribePreset(d.presetIndex);
  } else if (d.presetIndex == 0) {
    Say("line 1, the preset: " + Quoted(line1) + ": none, a validated caller's access is left as it is");
  } else {
    Problem("telver.cfg line 1 " + Quoted(line1) +
            " names no preset (a letter from A to L, or Z for none): a validated caller's access is not raised");
  }
}

// Lines 2 to 4, the modem's strings, as `raw` gives each line whole.
void CheckModemStrings(const bbsdata::DoorSettings& d, const std::vector<std::string>& raw) {
  // `value` refers to the strings inside `d`, so nothing is copied and the table may not outlive
  // the settings.
  struct Field {
    int line;
    const char* what;
    const util::ShortStr& value;
  } fields[] = {{2, "the dial prefix", d.dialPrefix},
                {3, "the escape to command mode", d.escapeString},
                {4, "the hang-up command", d.hangupString}};
  for (const Field& f : fields) {
    // `raw` must have at least four entries; CheckDoorConfig pads it to six before the call.
    const std::string& full = raw[static_cast<size_t>(f.line - 1)];
    Say("line " + Num(f.line) + ", " + f.what + ": " + Quoted(f.value.View()));
    // The loaded value cannot show that it was cut, so the length of the line in the file is
    // compared with what the field can hold.
    if (full.size() > f.value.Capacity())
      Problem("telver.cfg line " + Num(f.line) + ", " + f.what + ", is " + Num(static_cast<long>(full.size())) +
              " characters long: the door uses only its first " + Num(f.value.Capacity()) + ", " +
              Quoted(f.value.View()));
    else if (f.value.Empty() && f.line == 2)
      Problem("telver.cfg line 2, the dial prefix, is empty: the modem gets the number alone and does not dial");
    else if (f.value.Empty())
      Note("telver.cfg line " + Num(f.line) + ", " + f.what + ", is empty");
  }
  // Printed even when a string above was reported, so the sysop sees the sequence as the loaded
  // settings make it.
  Say("to call back, the door sends " + Quoted(d.escapeString.View()) + ", then " + Quoted(d.hangupString.View()) +
      " and RETURN, then " + Quoted(d.dialPrefix.View()) + ", a blank and the number, up to four times");
}

void CheckExclusionSwitch(const bbsdata::DoorSettings& d, const std::string& raw5) {
  util::ShortStr line5(255, raw5);
  if (d.excludeValidated) {
    Say("line 5: " + Quoted(line5.View()) + ": each validated number is added to exclude.cfg");
    return;
  }
  Say("line 5: " + Quoted(line5.View()) + ": validated numbers are not added to exclude.cfg");
  // The door's own reading of the line: upper-cased, blanks at both ends
  // dropped, then TRUE or anything else.
  util::ShortStr word = line5;
  // By these steps " true " becomes TRUE. A line such as "YES" stays a word that is neither TRUE
  // nor FALSE.
  util::UpperCase(word);
  util::TrimSpaces(word);
  // An empty line or FALSE is a clear "no" and passes. Any other word suggests that the sysop
  // wanted the append on, and the door would leave it off without a word.
  if (!word.Empty() && word != "FALSE")
    Problem("telver.cfg line 5 " + Quoted(line5.View()) +
            " does not switch the exclusion append on: only TRUE does (in any case, between blanks); "
            "write TRUE or FALSE");
}

void CheckAreaCodeLine(const bbsdata::DoorSettings& d, const std::string& line6) {
  const std::string holes =
      "without it one line the caller controls can validate three users through the three dial forms, and an "
      "area code never dialled (forms 2 and 3 leave it out) is recorded as verified";
  if (!d.areaCode.Empty()) {
    Say("line 6, the board's area code: " + Quoted(d.areaCode.View()) +
        ": dial forms 2 and 3 are offered only for numbers in area code " + std::string(d.areaCode.View()) +
        ", and each validated number is also listed and checked in its whole form, 1" +
        std::string(d.areaCode.View()) + " and the seven digits");
  } else if (line6.find_first_not_of(' ') != std::string::npos) {
    Problem("telver.cfg line 6 " + Quoted(line6) +
            " is no area code (three digits): the door takes the file as five lines; " + holes);
  } else {
    Note("telver.cfg has no line 6, the board's own area code (three digits); it is recommended: " + holes);
  }
}

void CheckDoorConfig() {
  Heading("telver.cfg:");
  TextScan scan = ScanText("telver.cfg");
  // The return also keeps ReadDoorConfig from being called on a file that has just failed to open.
  if (scan.error != 0) {
    Problem("telver.cfg cannot be read (" + ErrorText(scan.error) +
            "): the door logs the caller's arrival and ends with \"Runtime error " + Num(scan.error) +
            "\" and exit code " + Num(scan.error));
    return;
  }
  ReportLfAlone("telver.cfg", scan, "it reads as one line and the lines after the first as empty");
  // Five lines are required; the sixth is optional and has its own message in CheckAreaCodeLine.
  if (scan.lines.size() < 5)
    Problem("telver.cfg has " + Num(static_cast<long>(scan.lines.size())) +
            " line" + (scan.lines.size() == 1 ? "" : "s") + ", not five: the missing lines read as empty");
  // The settings come from the programs' own reader, while `scan` keeps the lines as written. The
  // checks below compare the two to find what was cut or not understood.
  bbsdata::ReadDoorConfig();
  const bbsdata::DoorSettings& d = bbsdata::DoorConfig;
  // The six lines whole, missing ones empty.
  std::vector<std::string> raw = scan.lines;
  if (raw.size() < 6) raw.resize(6);

  CheckPresetLine(d, raw[0]);
  CheckModemStrings(d, raw);
  CheckExclusionSwitch(d, raw[4]);
  CheckAreaCodeLine(d, raw[5]);
}

void CheckExclusions() {
  TextScan scan = ScanText("exclude.cfg");
  Heading("exclude.cfg:");
  if (scan.error != 0) {
    Problem("exclude.cfg cannot be read (" + ErrorText(scan.error) +
            "): the door ends with \"Runtime error " + Num(scan.error) +
            "\" once the caller has chosen the dial form; an empty file is enough");
    return;
  }
  ReportLfAlone("exclude.cfg", scan, "it reads as one line and excludes nothing");
  // Looks at the raw bytes, because ScanText stops where the text layer does and so never sees
  // what follows a character 26.
  ReportHiddenEntries("exclude.cfg");
  int entries = 0;
  for (size_t i = 0; i < scan.lines.size(); ++i) {
    const std::string& e = scan.lines[i];
    // Empty lines are not counted as entries, but `i` still moves on, so the reported line numbers
    // match the file.
    if (e.empty()) continue;
    ++entries;
    // Line feeds alone have joined the lines, so testing for digits would only report the same
    // cause a second time.
    if (scan.lfAlone) continue;
    if (e.find_first_not_of("0123456789") != std::string::npos)
      Problem("exclude.cfg line " + Num(static_cast<long>(i + 1)) + " " + Quoted(e) +
              " holds more than digits: it never matches, as the door dials digits only");
  }
  if (entries == 0) {
    Say("no entries: no number is refused");
  } else {
    // Entries match by their beginning: 555 refuses 5551234 and any other number that starts with
    // 555.
    Say(Num(entries) + " entr" + (entries == 1 ? "y" : "ies") + "; each refuses every number that begins with it");
  }
}

void CheckDisplayFiles() {
  Heading("Display files:");
  struct Display {
    const char* name;
    const char* when;
    const char* without;
  } files[] = {
      {"intro.txt", "the introduction", "the introduction shows only its prompt"},
      {"callnote.txt", "the call note", "the call note shows only its menu and the reminder to type ATA"},
      {"validate.txt", "the closing screen", "the door shows its built-in summary of the new access"},
      {"header.rip", "before each screen, to RIP callers", "RIP callers get no header"},
  };
  for (const Display& f : files) {
    TextScan scan = ScanText(f.name);
    // A failed open is only a note, since `without` describes what the door shows instead; it does
    // not change the exit code.
    if (scan.error != 0) {
      Note(std::string(f.name) + " is not there (error " + Num(scan.error) + "): " + f.without +
           "; this is allowed");
      continue;
    }
    Say(std::string(f.name) + ": " + f.when);
    ReportLfAlone(f.name, scan, "its lines run together on the caller's screen");
  }
}

void CheckLog() {
  Heading("The log:");
  int32_t size = 0;
  // A failed lookup need not mean that the name is free, so the cases below tell apart nothing at
  // all, a folder and something else such as a device.
  if (platform::FindFile("telver.log", size) != 0) {
    if (!platform::PathExists("telver.log")) {
      Say("telver.log: not there yet, the door's first run creates it");
    } else if (platform::IsFolder("telver.log")) {
      Problem("telver.log is a folder: the door ends with a run-time error before its first screen");
    } else {
      // The door appends to a device such as /dev/null as to a file.
      Say("telver.log: not a plain file; the door writes its lines to it all the same");
    }
    return;
  }
  platform::Handle h = platform::kNoHandle;
  // Opened to learn whether the door could write to it, then closed with nothing written. An
  // absent log never gets this far, so the check does not create one.
  if (int16_t error = platform::OpenFile("telver.log", h); error != 0) {
    Problem("telver.log cannot be opened for writing (error " + Num(error) +
            "): the door ends with \"Runtime error " + Num(error) + "\" before its first screen");
    return;
  }
  platform::CloseFile(h);
  Say("telver.log: " + Num(size) + " bytes; each run appends its lines");
}

}  // namespace

int main(int argc, char** argv) {
  if (util::AnswerHelpOrVersion(argc, argv, "telver-check", kUsage)) return 0;
  // The option is taken only as the first argument and with a device that is not empty. Otherwise
  // "--modem" stays in argv[1], where the test for a leading "-" below turns it into a usage error
  // with exit code 2.
  if (argc >= 3 && std::strcmp(argv[1], "--modem") == 0 && argv[2][0] != '\0') {
    // Named from where the sysop stands, not from the door's folder.
    std::string here;
    // Has to happen before EnterFolder changes the current folder: "ttyS0" given in /dev becomes
    // "/dev/ttyS0". If the current folder cannot be told, the name is kept as given.
    ModemDevice = argv[2][0] == '/' || platform::CurrentFolder(here) != 0 ? std::string(argv[2]) : here + "/" + argv[2];
    ModemNamedBy = "--modem";
    // Steps over the option and its value, so that argv[1] is DOORDIR again: with --modem
    // /dev/ttyS0 /bbs/door, argc falls from 4 to 2.
    argv += 2;
    argc -= 2;
  }
  if (argc < 2 || argc > 3 || argv[1][0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The door opens its own files by their bare names in the folder it runs
  // in, and the host's CONFIG.SL2 folder relative to it.
  if (int err = platform::EnterFolder(argv[1]); err != 0) {
    std::printf("telver-check %s\n", util::kVersion);
    Problem(std::string("cannot enter the door's folder ") + argv[1] + ": " + std::strerror(err));
    return 1;
  }
  // Asks for the folder after entering it, which turns a relative DOORDIR into an absolute path
  // for the messages. The argument itself is the fallback.
  if (platform::CurrentFolder(DoorFolder) != 0) DoorFolder = argv[1];
  if (DoorFolder.back() != '/') DoorFolder += '/';
  std::printf("telver-check %s: the door's folder %s\n", util::kVersion, DoorFolder.c_str());
  bbsdata::BbsConfigStartup();
  // The result is kept because DescribePreset and CheckModem ask for it later, not only the line
  // below.
  ConfigLoaded = CheckConfig(argc == 3 ? argv[2] : nullptr);
  // These four build on the data path or the node numbers, so they run only with a loaded image
  // and a path that passed.
  if (ConfigLoaded && CheckDataPath()) {
    CheckDataFileSystem();
    CheckNodes();
    CheckUsers();
    CheckAliases();
  }
  // Runs even without CONFIG.SL2, as telver.cfg lies in the door's folder, and before
  // CheckExclusions, which needs the append switch it loads.
  CheckDoorConfig();
  CheckExclusions();
  CheckDisplayFiles();
  CheckLog();
  // Comes before CheckModem because it may supply the device to ask.
  CheckLine();
  CheckModem();
  if (Warnings > 0) std::printf("%d warning%s.\n", Warnings, Warnings == 1 ? "" : "s");
  if (Problems == 0) {
    std::printf("No problems found.\n");
    return 0;
  }
  std::printf("%d problem%s found.\n", Problems, Problems == 1 ? "" : "s");
  return 1;
}
