// The text-file layer: buffered line and character reads with the host's
// line rules, and appends that go out one whole line per write.
#include "platform/textfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/exit.h"
#include "platform/sys.h"

namespace platform {
namespace {

constexpr uint8_t kEndOfFile = 26;

// Another process's lock on the whole file is waited for this many polls,
// this far apart (about three seconds), before an append goes ahead alone.
constexpr int kAppendLockPolls = 60;
constexpr long kAppendLockPollNs = 50'000'000;

int16_t CloseText(TextFile& f);

// Notes a failure for the fatal I/O exit, or forgets the last one: each
// operation leaves the note describing itself or nothing.
int16_t Noted(int16_t err, const char* verb, const std::string& path, const char* tail = "") {
  if (err == dos::kOk) {
    ForgetIoFailure();
    return err;
  }
  std::string what = verb;
  what += ' ';
  what += path.empty() ? std::string("a file never opened") : path;
  what += tail;
  NoteIoFailure(std::move(what), err);
  return err;
}

// Reading takes regular files only (DOS never opens a directory, and a
// FIFO or a device would block the reads, or never end); writing may go to
// a device.
int16_t OpenWith(TextFile& f, const std::string& path, int flags, TextFile::Mode mode) {
  if (f.mode != TextFile::Mode::Closed) CloseText(f);
  Handle fd = kNoHandle;
  if (int16_t err = OpenDescriptor(path, flags, mode == TextFile::Mode::Input, fd); err != dos::kOk) return err;
  f.handle = fd;
  f.mode = mode;
  f.path = path;
  f.pos = f.end = 0;
  f.physicalEnd = false;
  f.append = false;
  f.held = false;
  f.created = false;
  return dos::kOk;
}

// Makes sure a byte is buffered; false at the physical end.
int16_t Fill(TextFile& f, bool& have) {
  have = f.pos < f.end;
  if (have || f.physicalEnd) return dos::kOk;
  ssize_t r = sys::Read(f.handle, f.buf.data(), f.buf.size());
  if (r < 0) return ErrnoToDos(errno, IoCall::Read);
  f.pos = 0;
  f.end = static_cast<uint16_t>(r);
  f.physicalEnd = r == 0;
  have = r > 0;
  return dos::kOk;
}

// Reads up to the last `want` bytes of the file into `tail`: `got` of
// them, starting at offset `from`. A device (a log on /dev/null) has none.
int16_t ReadTail(int fd, uint8_t* tail, size_t want, off_t& from, size_t& got) {
  from = 0;
  got = 0;
  struct stat st {};
  if (sys::Fstat(fd, &st) != 0) return ErrnoToDos(errno);
  off_t size = st.st_size;
  if (size == 0 || !S_ISREG(st.st_mode)) return dos::kOk;
  from = size > static_cast<off_t>(want) ? size - static_cast<off_t>(want) : 0;
  if (sys::Lseek(fd, from, SEEK_SET) < 0) return ErrnoToDos(errno);
  want = static_cast<size_t>(size - from);
  while (got < want) {
    ssize_t r = sys::Read(fd, tail + got, want - got);
    if (r < 0) return ErrnoToDos(errno, IoCall::Read);
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return dos::kOk;
}

// Finds the first end-of-file mark among the last kEndMarkWindow bytes of
// the file: `at` is its offset, or -1 when there is none.
int16_t FindEndMark(int fd, off_t& at) {
  at = -1;
  uint8_t tail[kEndMarkWindow];
  off_t from = 0;
  size_t got = 0;
  if (int16_t err = ReadTail(fd, tail, sizeof tail, from, got); err != dos::kOk) return err;
  for (size_t i = 0; i < got; ++i) {
    if (tail[i] == kEndOfFile) {
      at = from + static_cast<off_t>(i);
      break;
    }
  }
  return dos::kOk;
}

// The file ends inside a line: it is not empty and does not end in CR LF
// (an editor left the last entry without its line end, a cut mark sat
// right after it, or the last line ends in a line feed alone, which is no
// line end). A line appended there would be glued onto that last one.
int16_t EndsInsideALine(int fd, bool& inside) {
  uint8_t last[2] = {};
  off_t from = 0;
  size_t got = 0;
  int16_t err = ReadTail(fd, last, sizeof last, from, got);
  inside = err == dos::kOk && got > 0 && !(got == 2 && last[0] == '\r' && last[1] == '\n');
  return err;
}

int SetWholeFileLock(int fd, short type) {
  struct flock fl {};  // l_start 0, l_len 0: the whole file, however it grows
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_pid = 0;
  return sys::FcntlLock(fd, F_OFD_SETLK, &fl);
}

enum class LockResult { Held, Busy, Unsupported };

// A lock held elsewhere is polled `polls` times; a file system without
// locks answers at once.
LockResult WaitForAppendLock(int fd, long polls) {
  for (long poll = 1;; ++poll) {
    if (SetWholeFileLock(fd, F_WRLCK) == 0) return LockResult::Held;
    if (errno != EAGAIN && errno != EACCES) return LockResult::Unsupported;
    if (poll >= polls) return LockResult::Busy;
    struct timespec pause {
      0, kAppendLockPollNs
    };
    sys::Nanosleep(&pause, nullptr);
  }
}

// True when the lock is held, after a few seconds at most. Either way the
// caller goes on: a late or unordered line beats a lost one.
bool TakeAppendLock(int fd) { return WaitForAppendLock(fd, kAppendLockPolls) == LockResult::Held; }

// A failed unlock is left alone: the close that follows drops the lock.
void ReleaseAppendLock(int fd) { SetWholeFileLock(fd, F_UNLCK); }

// Cuts the file at the first end-of-file mark among its last
// kEndMarkWindow bytes, so
// appended lines are not hidden behind it. Two nodes opening the same file
// at once would both see the mark, and the later cut would remove the line
// the earlier one had appended meanwhile; so the cut is made under the
// append lock, after looking again. Without a mark (the usual case) no lock
// is taken.
int16_t TrimEndMark(int fd) {
  off_t at = -1;
  if (int16_t err = FindEndMark(fd, at); err != dos::kOk || at < 0) return err;
  bool locked = TakeAppendLock(fd);
  int16_t err = FindEndMark(fd, at);
  if (err == dos::kOk && at >= 0 && sys::Ftruncate(fd, at) != 0) err = ErrnoToDos(errno, IoCall::Write);
  if (locked) ReleaseAppendLock(fd);
  return err;
}

constexpr int kAppendFlags = O_RDWR | O_APPEND;

int16_t OpenAppend(TextFile& f, const std::string& path, bool create) {
  int flags = kAppendFlags | (create ? O_CREAT : 0);
  // A file not there a moment ago may be this open's creation or another
  // node's just now: either way its folder's entry is flushed with it.
  struct stat st {};
  bool created = create && sys::Stat(path.c_str(), &st) != 0;
  int16_t err = OpenWith(f, path, flags, TextFile::Mode::Output);
  if (err != dos::kOk) return err;
  f.append = true;
  f.created = created;
  err = TrimEndMark(f.handle);
  if (err != dos::kOk) {
    sys::Close(f.handle);
    f = TextFile{};
  }
  return err;
}

// A file open for what the operation needs, or the file layer's error.
int16_t InputFile(const TextFile& f) {
  if (f.mode == TextFile::Mode::Closed) return dos::kNotOpen;
  return f.mode == TextFile::Mode::Input ? dos::kOk : dos::kNotOpenForInput;
}

int16_t OutputFile(const TextFile& f) {
  if (f.mode == TextFile::Mode::Closed) return dos::kNotOpen;
  return f.mode == TextFile::Mode::Output ? dos::kOk : dos::kNotOpenForOutput;
}

int16_t ReadOneLine(TextFile& f, util::ShortStr& line) {
  line.Clear();
  if (int16_t err = InputFile(f); err != dos::kOk) return err;
  for (;;) {
    bool have;
    if (int16_t err = Fill(f, have); err != dos::kOk) return err;
    if (!have) return dos::kOk;
    uint8_t c = f.buf[f.pos];
    if (c == kEndOfFile) return dos::kOk;  // stays: the file ends here for good
    ++f.pos;
    if (c == '\r') {
      if (int16_t err = Fill(f, have); err != dos::kOk) return err;
      if (have && f.buf[f.pos] == '\n') ++f.pos;
      return dos::kOk;
    }
    line.Append(static_cast<char>(c));  // past the capacity: skipped
  }
}

int16_t ReadOneChar(TextFile& f, uint8_t& c) {
  c = kEndOfFile;
  if (int16_t err = InputFile(f); err != dos::kOk) return err;
  bool have;
  if (int16_t err = Fill(f, have); err != dos::kOk) return err;
  if (!have) return dos::kOk;
  c = f.buf[f.pos];
  if (c != kEndOfFile) ++f.pos;
  return dos::kOk;
}

int16_t WriteOneLine(TextFile& f, std::string_view text) {
  if (int16_t err = OutputFile(f); err != dos::kOk) return err;
  std::string line;
  line.reserve(text.size() + 4);
  // One write: with O_APPEND the kernel puts the whole line at the end, so
  // lines of other nodes never land inside it. A short write is an error,
  // never finished by a second write that could interleave. The lock
  // makes a network file system look at the file's end afresh and send the
  // line before another client may append.
  bool locked = f.held || (f.append && TakeAppendLock(f.handle));
  // The end is looked at under the same lock as the write, so no other
  // node's line comes between; a line end goes first where the file ends
  // inside a line.
  bool inside = false;
  if (int16_t err = f.append ? EndsInsideALine(f.handle, inside) : dos::kOk; err != dos::kOk) {
    if (locked && !f.held) ReleaseAppendLock(f.handle);
    return err;
  }
  if (inside) line += "\r\n";
  line += text;
  line += "\r\n";
  ssize_t r = sys::Write(f.handle, line.data(), line.size());
  int err = errno;
  bool cut = r >= 0 && static_cast<size_t>(r) != line.size();
  if (cut && locked) {
    // Under the lock no other node appends, so the cut piece is the last r
    // bytes: take it back, or the next node's line would be joined onto it.
    off_t end = sys::Lseek(f.handle, 0, SEEK_END);
    if (end >= r) (void)sys::Ftruncate(f.handle, end - r);
  }
  if (locked && !f.held) ReleaseAppendLock(f.handle);
  if (r < 0) return ErrnoToDos(err, IoCall::Write);
  if (cut) return dos::kShortWrite;
  return dos::kOk;
}

int16_t Flush(TextFile& f) {
  if (int16_t err = OutputFile(f); err != dos::kOk) return err;
  if (int16_t err = FlushFile(f.handle); err != dos::kOk) return err;
  if (!f.created) return dos::kOk;
  int16_t err = FlushFolderOf(f.path);
  if (err == dos::kOk) f.created = false;
  return err;
}

int16_t FindAnyEndMark(TextFile& f, bool& found) {
  found = false;
  if (int16_t err = OutputFile(f); err != dos::kOk) return err;
  if (sys::Lseek(f.handle, 0, SEEK_SET) < 0) return ErrnoToDos(errno);
  for (;;) {
    ssize_t r = sys::Read(f.handle, f.buf.data(), f.buf.size());
    if (r < 0) return ErrnoToDos(errno, IoCall::Read);
    if (r == 0) return dos::kOk;
    if (std::find(f.buf.begin(), f.buf.begin() + r, kEndOfFile) != f.buf.begin() + r) {
      found = true;
      return dos::kOk;
    }
  }
}

int16_t Length(TextFile& f, int64_t& length) {
  length = 0;
  if (int16_t err = OutputFile(f); err != dos::kOk) return err;
  struct stat st {};
  if (sys::Fstat(f.handle, &st) != 0) return ErrnoToDos(errno);
  length = st.st_size;
  return dos::kOk;
}

int16_t CutBack(TextFile& f, int64_t length) {
  if (int16_t err = OutputFile(f); err != dos::kOk) return err;
  if (!f.held) return dos::kInvalidFunction;
  if (sys::Ftruncate(f.handle, static_cast<off_t>(length)) != 0) return ErrnoToDos(errno, IoCall::Write);
  return FlushFile(f.handle);
}

int16_t CloseText(TextFile& f) {
  if (f.mode == TextFile::Mode::Closed) return dos::kNotOpen;
  int r = sys::Close(f.handle);
  int err = errno;
  IoCall call = f.mode == TextFile::Mode::Output ? IoCall::Write : IoCall::Other;
  f.handle = kNoHandle;
  f.mode = TextFile::Mode::Closed;
  f.pos = f.end = 0;
  f.append = false;
  f.held = false;  // the close let go of it
  f.created = false;
  return r == 0 || err == EINTR ? dos::kOk : ErrnoToDos(err, call);
}

}  // namespace

int16_t TextOpenRead(TextFile& f, const std::string& path) {
  return Noted(OpenWith(f, path, O_RDONLY, TextFile::Mode::Input), "open", path, " for reading");
}

int16_t TextOpenAppend(TextFile& f, const std::string& path, bool create) {
  return Noted(OpenAppend(f, path, create), "open", path, " for appending");
}

int16_t TextCanAppend(const std::string& path, bool create) {
  Handle fd = kNoHandle;
  int16_t err = OpenDescriptor(path, kAppendFlags, false, fd);
  if (err == dos::kOk) {
    sys::Close(fd);
    return err;
  }
  if (err != dos::kFileNotFound || !create) return err;
  // Where the create would make its entry, with the ids the door runs with.
  return sys::Access(FolderOf(path).c_str(), W_OK | X_OK) == 0 ? dos::kOk : ErrnoToDos(errno);
}

int16_t TextHoldAppendLock(TextFile& f, long waitMs) {
  if (f.mode != TextFile::Mode::Output || !f.append) return Noted(dos::kNotOpenForOutput, "lock", f.path);
  if (f.held) return dos::kOk;
  long polls = std::max(1L, waitMs * 1'000'000 / kAppendLockPollNs);
  switch (WaitForAppendLock(f.handle, polls)) {
    case LockResult::Held: f.held = true; return dos::kOk;
    case LockResult::Busy: return dos::kLockViolation;
    case LockResult::Unsupported: break;
  }
  return dos::kInvalidFunction;
}

int16_t TextFlush(TextFile& f) { return Noted(Flush(f), "write to", f.path); }

int16_t TextHoldsEndMark(TextFile& f, bool& found) { return Noted(FindAnyEndMark(f, found), "read", f.path); }

int16_t TextLength(TextFile& f, int64_t& length) { return Noted(Length(f, length), "look at", f.path); }

int16_t TextCutBack(TextFile& f, int64_t length) { return Noted(CutBack(f, length), "cut back", f.path); }

int16_t TextReadLine(TextFile& f, util::ShortStr& line) { return Noted(ReadOneLine(f, line), "read", f.path); }

int16_t TextReadChar(TextFile& f, uint8_t& c) { return Noted(ReadOneChar(f, c), "read", f.path); }

bool TextEof(TextFile& f) {
  if (f.mode == TextFile::Mode::Closed) FatalIoExit(Noted(dos::kNotOpen, "read", f.path));
  if (f.mode != TextFile::Mode::Input) return true;
  bool have;
  CheckIo(Noted(Fill(f, have), "read", f.path));
  return !have || f.buf[f.pos] == kEndOfFile;
}

int16_t TextWriteLine(TextFile& f, std::string_view text) { return Noted(WriteOneLine(f, text), "write to", f.path); }

int16_t TextClose(TextFile& f) { return Noted(CloseText(f), "close", f.path); }

}  // namespace platform
