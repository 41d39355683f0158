// File services as the host's programs know them: read/write opens that
// every node may share, positioned reads and writes that report the bytes
// moved, a directory search for ordinary files, and non-blocking byte-range
// locks. Every failure comes back as a DOS error number.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using Handle = int;
inline constexpr Handle kNoHandle = -1;

// Every error number the programs report, named once: DOS's, then the
// file layer's from 100 on.
namespace dos {
inline constexpr int16_t kOk = 0;
inline constexpr int16_t kInvalidFunction = 1;
inline constexpr int16_t kFileNotFound = 2;
inline constexpr int16_t kPathNotFound = 3;
inline constexpr int16_t kTooManyOpen = 4;
inline constexpr int16_t kAccessDenied = 5;
inline constexpr int16_t kInvalidHandle = 6;
inline constexpr int16_t kSeekError = 25;
inline constexpr int16_t kWriteFault = 29;
inline constexpr int16_t kReadFault = 30;
inline constexpr int16_t kGeneralFailure = 31;
inline constexpr int16_t kLockViolation = 33;
inline constexpr int16_t kSharingBufferOverflow = 36;
inline constexpr int16_t kReadPastEnd = 100;
inline constexpr int16_t kShortWrite = 101;
inline constexpr int16_t kNotOpen = 103;
inline constexpr int16_t kNotOpenForInput = 104;
inline constexpr int16_t kNotOpenForOutput = 105;

// The words for a code above, such as "file not found"; nullptr for any
// other number.
const char* ErrorName(int16_t code);
}  // namespace dos

// The kind of call that failed: an I/O error is a read fault or a write
// fault in DOS, and only the caller knows which.
enum class IoCall : uint8_t { Other, Read, Write };

// The one mapping of errno values to DOS error numbers. A full disk is 101,
// as the file layer reports a write that could not store its bytes; an errno
// without a DOS counterpart is 31, general failure, which no caller retries.
int16_t ErrnoToDos(int err, IoCall call = IoCall::Other);

// open(2) with `flags` (mode 0664 when it creates), made without waiting for
// a FIFO's writer or a device's carrier, then blocking again. With
// `regularOnly` anything but a regular file is error 5. A path holding a
// NUL byte names no file: error 3.
int16_t OpenDescriptor(const std::string& path, int flags, bool regularOnly, Handle& out);

// Open an existing file for reading and writing; no sharing restriction.
// Only a regular file opens: a directory, a FIFO or a device is error 5,
// refused without waiting for the other end of a FIFO or for a device. A
// path holding a NUL byte names no file: error 3, in every open, create and
// search here.
int16_t OpenFile(const std::string& path, Handle& out);
// Create (or empty) a regular file and open it for reading and writing.
int16_t CreateFile(const std::string& path, Handle& out);
int16_t SeekFile(Handle h, int32_t position);
int16_t ReadFile(Handle h, void* buf, uint16_t count, uint16_t& moved);
int16_t WriteFile(Handle h, const void* buf, uint16_t count, uint16_t& moved);
int16_t FileSize(Handle h, int32_t& size);
int16_t CloseFile(Handle h);

// Waits until what was written through `h` is on the disk. A failure is a
// failed write (29 for EIO, 101 for a full disk): the bytes may be lost. A
// device or a pipe (a log on /dev/null) has nothing to flush.
int16_t FlushFile(Handle h);
// The same for the folder that holds `path` (its entries: a file created
// there survives a power cut only once its folder is flushed too).
int16_t FlushFolderOf(const std::string& path);
// The folder that holds the entry of the file `path` names.
std::string FolderOf(const std::string& path);

// Directory search for an ordinary file (read-only allowed). Directories,
// other non-regular files and hidden files (a name starting with ".") are
// not found: error 2.
int16_t FindFile(const std::string& path, int32_t& size);

// Non-blocking lock or unlock of a byte range. Open-file-description locks:
// closing another descriptor of the same file never drops this one's lock.
// A range held by another process is error 33.
enum class LockOp : uint8_t { Lock = 0, Unlock = 1 };
int16_t LockFileRange(Handle h, LockOp op, int32_t offset, int32_t length);

struct DosVersionInfo {
  uint8_t major;
  uint8_t minor;
};
DosVersionInfo DosVersion();

// An environment variable; empty when unset.
std::string GetEnv(const char* name);

}  // namespace platform
