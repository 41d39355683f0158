// The text-file layer: buffered line and character reads with the host's
// line rules, and appends that go out one whole line per write.
#include "platform/textfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/exit.h"
#include "platform/sys.h"

namespace platform {
namespace {

constexpr uint8_t kEndOfFile = 26;
constexpr int16_t kNotOpenForOutput = 105;
constexpr int16_t kNotOpenForInput = 104;

int16_t OpenWith(TextFile& f, const std::string& path, int flags, TextFile::Mode mode) {
  if (f.mode != TextFile::Mode::Closed) TextClose(f);
  int fd = sys::Open(path.c_str(), flags, 0664);
  if (fd < 0) return ErrnoToDos(errno);
  // Linux opens a directory for reading, DOS never: refused here, a display
  // file's name taken by a directory is a file that can not be opened, not a
  // read error in the middle of a screen.
  struct stat st {};
  if (mode == TextFile::Mode::Input && sys::Fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    sys::Close(fd);
    return dos::kAccessDenied;
  }
  f.handle = fd;
  f.mode = mode;
  f.path = path;
  f.pos = f.end = 0;
  f.physicalEnd = false;
  return dos::kOk;
}

// Makes sure a byte is buffered; false at the physical end.
int16_t Fill(TextFile& f, bool& have) {
  have = f.pos < f.end;
  if (have || f.physicalEnd) return dos::kOk;
  ssize_t r = sys::Read(f.handle, f.buf.data(), f.buf.size());
  if (r < 0) return ErrnoToDos(errno);
  f.pos = 0;
  f.end = static_cast<uint16_t>(r);
  f.physicalEnd = r == 0;
  have = r > 0;
  return dos::kOk;
}

// Reads the last 128 bytes of the file and finds the first end-of-file mark
// among them: `at` is its offset, or -1 when there is none.
int16_t FindEndMark(int fd, off_t& at) {
  at = -1;
  struct stat st {};
  if (sys::Fstat(fd, &st) != 0) return ErrnoToDos(errno);
  off_t size = st.st_size;
  if (size == 0) return dos::kOk;
  off_t from = size > 128 ? size - 128 : 0;
  uint8_t tail[128];
  if (sys::Lseek(fd, from, SEEK_SET) < 0) return ErrnoToDos(errno);
  size_t want = static_cast<size_t>(size - from), got = 0;
  while (got < want) {
    ssize_t r = sys::Read(fd, tail + got, want - got);
    if (r < 0) return ErrnoToDos(errno);
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  for (size_t i = 0; i < got; ++i) {
    if (tail[i] == kEndOfFile) {
      at = from + static_cast<off_t>(i);
      break;
    }
  }
  return dos::kOk;
}

int16_t SetTrimLock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_pid = 0;
  return sys::FcntlLock(fd, F_OFD_SETLKW, &fl) == 0 ? dos::kOk : ErrnoToDos(errno);
}

// Cuts the file at the first end-of-file mark among its last 128 bytes, so
// appended lines are not hidden behind it. Two nodes opening the same file
// at once would both see the mark, and the later cut would remove the line
// the earlier one had appended meanwhile; so the cut is made under a short
// lock, after looking again. Without a mark (the usual case) no lock is
// taken.
int16_t TrimEndMark(int fd) {
  off_t at = -1;
  if (int16_t err = FindEndMark(fd, at); err != dos::kOk || at < 0) return err;
  if (int16_t err = SetTrimLock(fd, F_WRLCK); err != dos::kOk) return err;
  int16_t err = FindEndMark(fd, at);
  if (err == dos::kOk && at >= 0 && sys::Ftruncate(fd, at) != 0) err = ErrnoToDos(errno);
  int16_t unlockErr = SetTrimLock(fd, F_UNLCK);
  return err != dos::kOk ? err : unlockErr;
}

}  // namespace

int16_t TextOpenRead(TextFile& f, const std::string& path) {
  return OpenWith(f, path, O_RDONLY, TextFile::Mode::Input);
}

int16_t TextOpenAppend(TextFile& f, const std::string& path, bool create) {
  int flags = O_RDWR | O_APPEND | (create ? O_CREAT : 0);
  int16_t err = OpenWith(f, path, flags, TextFile::Mode::Output);
  if (err != dos::kOk) return err;
  err = TrimEndMark(f.handle);
  if (err != dos::kOk) {
    sys::Close(f.handle);
    f = TextFile{};
  }
  return err;
}

int16_t TextCreate(TextFile& f, const std::string& path) {
  return OpenWith(f, path, O_WRONLY | O_CREAT | O_TRUNC, TextFile::Mode::Output);
}

int16_t TextReadLine(TextFile& f, util::ShortStr& line) {
  line.Clear();
  if (f.mode == TextFile::Mode::Closed) return dos::kNotOpen;
  if (f.mode != TextFile::Mode::Input) return kNotOpenForInput;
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

int16_t TextReadChar(TextFile& f, uint8_t& c) {
  c = kEndOfFile;
  if (f.mode == TextFile::Mode::Closed) return dos::kNotOpen;
  if (f.mode != TextFile::Mode::Input) return kNotOpenForInput;
  bool have;
  if (int16_t err = Fill(f, have); err != dos::kOk) return err;
  if (!have) return dos::kOk;
  c = f.buf[f.pos];
  if (c != kEndOfFile) ++f.pos;
  return dos::kOk;
}

bool TextEof(TextFile& f) {
  if (f.mode == TextFile::Mode::Closed) FatalIoExit(dos::kNotOpen);
  if (f.mode != TextFile::Mode::Input) return true;
  bool have;
  CheckIo(Fill(f, have));
  return !have || f.buf[f.pos] == kEndOfFile;
}

int16_t TextWriteLine(TextFile& f, std::string_view text) {
  if (f.mode == TextFile::Mode::Closed) return dos::kNotOpen;
  if (f.mode != TextFile::Mode::Output) return kNotOpenForOutput;
  std::string line(text);
  line += "\r\n";
  // One write: with O_APPEND the kernel puts the whole line at the end, so
  // lines of other nodes never land inside it. A short write is an error,
  // never finished by a second write that could interleave.
  ssize_t r = sys::Write(f.handle, line.data(), line.size());
  if (r < 0) return ErrnoToDos(errno);
  if (static_cast<size_t>(r) != line.size()) return dos::kShortWrite;
  return dos::kOk;
}

int16_t TextClose(TextFile& f) {
  if (f.mode == TextFile::Mode::Closed) return dos::kNotOpen;
  int r = sys::Close(f.handle);
  int err = errno;
  f.handle = kNoHandle;
  f.mode = TextFile::Mode::Closed;
  f.pos = f.end = 0;
  return r == 0 || err == EINTR ? dos::kOk : ErrnoToDos(err);
}

}  // namespace platform
