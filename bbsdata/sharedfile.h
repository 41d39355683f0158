// Record files that every node of the BBS has open at once. Positioned block
// reads and writes wait out passing sharing conflicts and end the program
// with a one-line report when an error does not clear; a nested lock on the
// 12-byte header makes writers on different nodes take turns.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/files.h"
#include "util/bytes.h"

namespace bbsdata {

inline constexpr int16_t kHeaderSize = 12;

// Offsets in the 12-byte header of a record file; its other bytes are not
// read.
namespace header {
inline constexpr size_t recordSize = 2;  // uint16, bytes per record
inline constexpr size_t dataOffset = 4;  // int32, byte position of record 1
}  // namespace header

inline uint16_t HeaderRecordSize(std::span<const uint8_t> h) { return util::Load16(h, header::recordSize); }
inline int32_t HeaderDataOffset(std::span<const uint8_t> h) { return util::LoadI32(h, header::dataOffset); }
inline void StoreHeader(std::span<uint8_t> h, uint16_t recordSize, int32_t dataOffset) {
  util::Store16(h, header::recordSize, recordSize);
  util::Store32(h, header::dataOffset, static_cast<uint32_t>(dataOffset));
}

struct SharedFile {
  platform::Handle file = platform::kNoHandle;
  std::string path;  // as the caller built it; reports print it
  bool isOpen = false;
  int16_t lockCount = 0;
  uint16_t recordSize = 0;
  int32_t dataOffset = 0;
  std::array<uint8_t, kHeaderSize> header{};
};

// The file handle and path a block operation works on: a SharedFile's, or
// a plain record file's (NODES.SL2, CHAT.SL2).
struct BlockFile {
  platform::Handle handle = platform::kNoHandle;
  std::string path;
};

extern platform::DosVersionInfo DosVersion;
// Locks are requested only while this is true (more than one node).
extern bool Multinode;

void SharedFileStartup();

int16_t LockRange(platform::LockOp op, const BlockFile& file, int32_t offset, int32_t length);
// Ends the program for the lock errors that waiting cannot clear, with the
// host's line on the console and, when `what` names the lock, that lock and
// its error on standard error.
void CheckShareError(int16_t code, const std::string& what = {});

bool LockHeader(SharedFile& f);
void UnlockHeader(SharedFile& f);

// Return only on success; otherwise the READ or WRITE report and exit code 2.
void ReadBlock(const BlockFile& file, void* buffer, int32_t position, uint16_t count);
// How many writes this program has asked of the system on record files:
// one that did not move on around a step wrote no byte in it.
uint32_t BlockWritesTried();
void WriteBlock(const BlockFile& file, const void* buffer, int32_t position, uint16_t count);
void RefreshFileSize(const BlockFile& file);

enum class ErrorKind : uint8_t { Lock = 0, Unlock = 1, Read = 2, Write = 3 };
void ReportFileError(const std::string& path, ErrorKind kind, int16_t code);

bool OpenSharedFile(SharedFile& f);
void CloseSharedFile(SharedFile& f);
int32_t RecordPosition(const SharedFile& f, int32_t record);
void ReadRecord(SharedFile& f, int32_t record, void* buffer);
void WriteRecord(SharedFile& f, int32_t record, const void* buffer);
// WriteRecord over a record whose bytes in the file are `previous`: a write
// that stores only part of the record puts those bytes back before its
// report, so that the record is never left half old and half new.
void WriteRecordOver(SharedFile& f, int32_t record, const void* buffer, const void* previous);
// Returns once what was written to the file is on the disk; a flush that
// fails is reported as the write would be (the WRITE line, exit code 2).
void FlushSharedFile(SharedFile& f);

// The wait between two attempts, in ticks; tests make it shorter.
extern int16_t RetryWaitTicks;

}  // namespace bbsdata
