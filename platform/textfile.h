// The text-file layer shared by both programs. Lines are written with CR LF;
// a line read ends at CR (a LF right after it is skipped) or at character
// 26, and a LF alone is no line end; character 26 ends the file; a line
// longer than the target's capacity is cut and the rest skipped; reading past
// the end gives empty texts. Operations return DOS error numbers; wrap them
// in CheckIo where a failure is to end the program. A failure is noted for
// the fatal I/O exit, which then names the operation and the file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "util/shortstr.h"

namespace platform {

struct TextFile {
  enum class Mode : uint8_t { Closed, Input, Output };
  Handle handle = kNoHandle;
  Mode mode = Mode::Closed;
  std::string path;
  // Read buffer: bytes pos..end of the last read are still to be taken.
  std::array<uint8_t, 512> buf{};
  uint16_t pos = 0;
  uint16_t end = 0;
  bool physicalEnd = false;
  // Opened for appending: each line goes out under the append lock.
  bool append = false;
  // The append lock is held from TextHoldAppendLock until the close.
  bool held = false;
  // The file was not there before this open: its folder is flushed with it.
  bool created = false;
};

// Reading takes regular files only: a directory, a FIFO or a device is
// refused with error 5 at the open, which never waits for a FIFO's writer.
// A path holding a NUL byte names no file: error 3.

int16_t TextOpenRead(TextFile& f, const std::string& path);
// How far from the end an append looks for a character 26: one in the
// last kEndMarkWindow bytes (the mark itself counted) is cut.
inline constexpr size_t kEndMarkWindow = 128;
// Opens an existing file for appending: a character 26 within its last
// kEndMarkWindow bytes is cut off together with everything after it. Each line is then
// written with one write on an O_APPEND descriptor, so lines appended by
// several nodes at once never overwrite each other; where the file ends
// inside a line (it is not empty and does not end in CR LF), CR LF goes
// first, so the new line is never glued onto the last one. The cut and each line's
// write are made under a lock on the whole file, which is what keeps
// appends from several machines on a shared folder apart, where O_APPEND
// alone is not atomic. The lock is waited for a few seconds at most; then
// the cut or the line goes ahead without it, so no line is ever lost.
// With `create`, a missing file is created first; an existing one is never
// emptied, so two nodes creating the same log at once lose nothing.
// Writing may go to a device (a log on /dev/null).
int16_t TextOpenAppend(TextFile& f, const std::string& path, bool create = false);
// What TextOpenAppend would meet, asked without writing anything: an
// existing file is opened as the append opens it and closed again (a mark
// is not cut); a missing one, with `create`, asks whether its folder takes
// a new file. 0 or the open's error.
int16_t TextCanAppend(const std::string& path, bool create = false);
// Takes the append lock of a file opened for appending and keeps it until
// the file is closed, so that a caller can read the file, act on what it
// holds and append its lines as one step that no other appender
// interleaves; the lines written meanwhile go out under the held lock. The
// lock is waited for `waitMs` milliseconds at most, as every lock here is
// bounded. Returns 0 when held, 33 when another holder kept it all that
// time, and 1 when the file system gives no such locks (nothing is held
// then; the caller decides whether to go on without).
int16_t TextHoldAppendLock(TextFile& f, long waitMs);

// Waits until the lines written are on the disk, and the folder's entry
// too when this open created the file. What the programs tell anyone after
// a line was written comes after its flush, so a power cut cannot take back
// what was said. A failed flush is a failed write.
int16_t TextFlush(TextFile& f);
// Whether a file opened for appending still holds a character 26: one
// before its last kEndMarkWindow bytes, which the open leaves. Readers stop at it, so
// whatever is appended lands where nobody reads.
int16_t TextHoldsEndMark(TextFile& f, bool& found);
// The file's length, while the append lock is held: where TextCutBack
// takes the lines appended since back to.
int16_t TextLength(TextFile& f, int64_t& length);
// Cuts the file back to `length` and flushes it. Only under the held
// append lock (error 1 otherwise): without it another node's line may
// already follow this one's.
int16_t TextCutBack(TextFile& f, int64_t length);

// Reads the next line into `line`, cut to its capacity. Past the end: the
// empty text and no error.
int16_t TextReadLine(TextFile& f, util::ShortStr& line);
// Reads one byte; past the end (or at a character 26) gives 26.
int16_t TextReadChar(TextFile& f, uint8_t& c);
// The file's physical end is reached or a character 26 comes next. A read
// failure here ends the program through the fatal I/O exit.
bool TextEof(TextFile& f);

// Writes the text and CR LF in one write. A short write is error 101; its
// cut piece is taken back only when the line went out under the append
// lock, since without it another node's line may already follow the
// piece. A piece left behind ends inside a line, so the next append starts
// a line of its own after it.
int16_t TextWriteLine(TextFile& f, std::string_view text);
int16_t TextClose(TextFile& f);

}  // namespace platform
