// Shared record files: the block reads and writes that wait out other nodes'
// sharing conflicts, the one-line reports when an error does not clear, and
// the nested lock on the 12-byte header that writers on all nodes take.
#include "bbsdata/sharedfile.h"

#include <string>

#include "host/tickdelay.h"
#include "platform/console.h"
#include "platform/endsignals.h"
#include "platform/exit.h"
#include "util/bytes.h"

namespace bbsdata {

platform::DosVersionInfo DosVersion{0, 0};
bool Multinode = false;
int16_t RetryWaitTicks = 9;

namespace {

constexpr int kLockAttempts = 46;
// A conflict gets one first attempt and this many retries, about a minute.
constexpr int kIoRetries = 120;
// Our own refusal of a position before the start of the file (a record
// number below 1, a negative node number or data offset, a position past
// what 32 bits hold) is reported like DOS's seek error; nothing is touched.
constexpr int16_t kBadPosition = platform::dos::kSeekError;

uint32_t writesTried = 0;

bool IsConflict(int16_t err) { return err == platform::dos::kAccessDenied || err == platform::dos::kLockViolation; }

// The whole block or an error: a short transfer is one of the file layer's
// codes, never finished by a second call that could interleave with another
// node's write.
int16_t Transfer(const BlockFile& file, void* buffer, int32_t position, uint16_t count, bool write) {
  int16_t err = platform::SeekFile(file.handle, position);
  if (err != 0) return err;
  uint16_t moved = 0;
  if (write) {
    ++writesTried;
    err = platform::WriteFile(file.handle, buffer, count, moved);
    if (err == 0 && moved < count) err = platform::dos::kShortWrite;
  } else {
    err = platform::ReadFile(file.handle, buffer, count, moved);
    if (err == 0 && moved < count) err = platform::dos::kReadPastEnd;
  }
  return err;
}

void Block(const BlockFile& file, void* buffer, int32_t position, uint16_t count, bool write,
           const void* previous = nullptr) {
  ErrorKind kind = write ? ErrorKind::Write : ErrorKind::Read;
  if (file.handle == platform::kNoHandle) ReportFileError(file.path, kind, platform::dos::kNotOpen);
  if (position < 0) ReportFileError(file.path, kind, kBadPosition);
  if (count == 0) return;

  int16_t err = Transfer(file, buffer, position, count, write);
  // Another node may have appended since this handle last looked at the
  // file's end: look again, then one more attempt.
  if (!write && err == platform::dos::kReadPastEnd) {
    RefreshFileSize(file);
    err = Transfer(file, buffer, position, count, write);
  }
  // A sharing conflict is waited out: a wait after every refused attempt,
  // the last one too, and at most kIoRetries more after the first refusal.
  for (int retries = 0; IsConflict(err); ++retries) {
    host::TickDelay(RetryWaitTicks);
    if (retries == kIoRetries) break;
    err = Transfer(file, buffer, position, count, write);
  }
  // A short write has stored the first part of the block. Writing the old
  // bytes back over it needs no new space, so it normally succeeds where
  // the block could not be finished; if it fails too, nothing more can be
  // done before the report.
  if (write && err == platform::dos::kShortWrite && previous != nullptr)
    (void)Transfer(file, const_cast<void*>(previous), position, count, true);
  if (err != 0) ReportFileError(file.path, kind, err);
}

BlockFile FileOf(const SharedFile& f) { return BlockFile{f.isOpen ? f.file : platform::kNoHandle, f.path}; }

}  // namespace

void SharedFileStartup() {
  DosVersion = platform::DosVersion();
  Multinode = false;
}

void CheckShareError(int16_t code, const std::string& what) {
  const char* line = nullptr;
  switch (code) {
    case platform::dos::kInvalidFunction: line = "Share not detected.  Load SHARE.EXE or equivalent."; break;
    case platform::dos::kInvalidHandle: line = "Invalid file handle"; break;
    case platform::dos::kSharingBufferOverflow: line = "SHARE buffer overflow"; break;
    default: return;
  }
  platform::console::EndLine();
  platform::console::WriteLine(line);
  if (!what.empty()) platform::ExplainFailure(what, code);
  platform::Exit(2);
}

int16_t LockRange(platform::LockOp op, const BlockFile& file, int32_t offset, int32_t length) {
  if (!Multinode) return 0;
  if (DosVersion.major < 3 || (DosVersion.major == 3 && DosVersion.minor < 30)) {
    platform::console::WriteLine("DOS 3.3 or higher is required for running multinode systems.");
    platform::Exit(2);
  }
  int16_t result = 0;
  int failures = 0;
  do {
    result = platform::LockFileRange(file.handle, op, offset, length);
    if (result != 0) {
      CheckShareError(result, (op == platform::LockOp::Lock ? "lock " : "unlock ") + file.path);
      host::TickDelay(RetryWaitTicks);
      ++failures;
    }
    // A program that takes an ending signal as its end stops waiting for
    // another node: nothing is held or written yet.
  } while (result != 0 && failures < kLockAttempts &&
           !(op == platform::LockOp::Lock && platform::endsignals::Pending() != 0));
  return result;
}

bool LockHeader(SharedFile& f) {
  if (f.lockCount > 0) {
    ++f.lockCount;
    return true;
  }
  // The header is the one range every node locks; records never are.
  int16_t err = LockRange(platform::LockOp::Lock, FileOf(f), 0, kHeaderSize);
  if (err == 0) {
    f.lockCount = 1;
    return true;
  }
  ReportFileError(f.path, ErrorKind::Lock, err);
  return false;
}

void UnlockHeader(SharedFile& f) {
  if (f.lockCount <= 0) return;
  --f.lockCount;
  if (f.lockCount != 0) return;
  int16_t err = LockRange(platform::LockOp::Unlock, FileOf(f), 0, kHeaderSize);
  if (err != 0) ReportFileError(f.path, ErrorKind::Unlock, err);
}

uint32_t BlockWritesTried() { return writesTried; }

void ReadBlock(const BlockFile& file, void* buffer, int32_t position, uint16_t count) {
  Block(file, buffer, position, count, false);
}

void WriteBlock(const BlockFile& file, const void* buffer, int32_t position, uint16_t count) {
  Block(file, const_cast<void*>(buffer), position, count, true);
}

// Every descriptor on Linux sees the file's current size, so a second look
// through a fresh handle is all the repair a read past the end needs: the
// open and its size query make a network file system fetch the file's
// attributes anew, and the answer itself is not needed. The bytes other
// nodes appended are never copied back through this handle: a node writing
// one of those records in the meantime would have its write undone. A grown
// file needs nothing more than the retry that follows. A failing size query
// or close is the fatal I/O exit, as the host's repair step has it.
void RefreshFileSize(const BlockFile& file) {
  platform::Handle second = platform::kNoHandle;
  if (platform::OpenFile(file.path, second) != 0) return;
  int32_t ignored = 0;
  platform::CheckIo(platform::FileSize(second, ignored));
  platform::CheckIo(platform::CloseFile(second));
}

void ReportFileError(const std::string& path, ErrorKind kind, int16_t code) {
  static constexpr const char* kWords[] = {"LOCK", "UNLOCK", "READ", "WRITE"};
  std::string line = kWords[static_cast<int>(kind)];
  line += " Error ";
  line += std::to_string(code);
  line += " on file ";
  line += path;
  platform::console::WriteLine(line);
  if (kind == ErrorKind::Read || kind == ErrorKind::Write) platform::Exit(2);
}

bool OpenSharedFile(SharedFile& f) {
  f.isOpen = false;
  platform::Handle h = platform::kNoHandle;
  // The caller's report says only that it failed: which file, and why, goes
  // to standard error, as for a text file.
  if (int16_t err = platform::OpenFile(f.path, h); err != 0) {
    platform::ExplainFailure("open " + f.path + " for reading and writing", err);
    return false;
  }
  f.file = h;
  f.isOpen = true;
  f.lockCount = 0;
  // Without the lock the header keeps what it held: record size and data
  // offset 0 then make every record transfer empty.
  if (LockHeader(f)) {
    ReadBlock(FileOf(f), f.header.data(), 0, kHeaderSize);
    UnlockHeader(f);
  }
  f.recordSize = HeaderRecordSize(f.header);
  f.dataOffset = HeaderDataOffset(f.header);
  return true;
}

void CloseSharedFile(SharedFile& f) {
  if (!f.isOpen) return;
  if (f.lockCount > 0) {
    f.lockCount = 1;
    UnlockHeader(f);
  }
  platform::CloseFile(f.file);
  f.file = platform::kNoHandle;
  f.isOpen = false;
}

int32_t RecordPosition(const SharedFile& f, int32_t record) {
  if (record < 1) return -1;
  int64_t pos = int64_t{f.dataOffset} + (int64_t{record} - 1) * int64_t{f.recordSize};
  if (pos > INT32_MAX) return -1;
  return static_cast<int32_t>(pos);
}

void ReadRecord(SharedFile& f, int32_t record, void* buffer) {
  ReadBlock(FileOf(f), buffer, RecordPosition(f, record), f.recordSize);
}

void WriteRecord(SharedFile& f, int32_t record, const void* buffer) {
  WriteBlock(FileOf(f), buffer, RecordPosition(f, record), f.recordSize);
}

void WriteRecordOver(SharedFile& f, int32_t record, const void* buffer, const void* previous) {
  Block(FileOf(f), const_cast<void*>(buffer), RecordPosition(f, record), f.recordSize, true, previous);
}

void FlushSharedFile(SharedFile& f) {
  int16_t err = f.isOpen ? platform::FlushFile(f.file) : platform::dos::kNotOpen;
  if (err != 0) ReportFileError(f.path, ErrorKind::Write, err);
}

}  // namespace bbsdata
