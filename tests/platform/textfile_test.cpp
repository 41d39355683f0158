// The text-file layer's rules on real files: line ends, the end-of-file
// character, cuts to a text's capacity, appends that trim a trailing
// end-of-file mark, and appends by several processes at once.
#include "platform/textfile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "temp_dir.h"

namespace {

using namespace platform;

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }

  // The first `count` lines read from a file holding `bytes`.
  std::vector<std::string> ReadLines(const std::string& bytes, int count, uint8_t capacity = 255) {
    std::string path = dir_.File("in.txt");
    EXPECT_TRUE(test::WriteWholeFile(path, bytes));
    TextFile f;
    EXPECT_EQ(TextOpenRead(f, path), 0);
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
      util::ShortStr line(capacity);
      EXPECT_EQ(TextReadLine(f, line), 0);
      lines.push_back(line.Str());
    }
    EXPECT_EQ(TextClose(f), 0);
    return lines;
  }

  test::TempDir dir_;
};

TEST_F(TextFileTest, LineEndsAndTheEndOfFileCharacter) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"one\r\ntwo\r\n", {"one", "two", "", ""}},
      {"a\rb\r\nc", {"a", "b", "c", ""}},  // CR alone ends a line too
      {"a\nb\r\n", {"a\nb", "", "", ""}},  // LF alone does not
      {"x\r\r\ny\r\n", {"x", "", "y", ""}},
      {"a\r\n\x1a"
       "b\r\n",
       {"a", "", "", ""}},  // 26 ends the file
      {"ab\x1a"
       "cd\r\n",
       {"ab", "", "", ""}},  // also inside a line
      {"", {"", "", "", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadLines(c.bytes, 4), c.lines) << testing::PrintToString(c.bytes);
}

TEST_F(TextFileTest, LongLineIsCutAndItsRestSkipped) {
  EXPECT_EQ(ReadLines("abcdefgh\r\nnext\r\n", 2, 5), (std::vector<std::string>{"abcde", "next"}));
  // Longer than the read buffer, and a CR LF split across two buffer loads.
  std::string big(700, 'x');
  std::string split = std::string(511, 'y') + "\r\nafter\r\n";
  EXPECT_EQ(ReadLines(big + "\r\nend\r\n", 2), (std::vector<std::string>{std::string(255, 'x'), "end"}));
  EXPECT_EQ(ReadLines(split, 2), (std::vector<std::string>{std::string(255, 'y'), "after"}));
}

TEST_F(TextFileTest, CharactersAndTheEnd) {
  std::string path = dir_.File("c.txt");
  ASSERT_TRUE(test::WriteWholeFile(path,
                                   "a\r\x1a"
                                   "b"));
  TextFile f;
  ASSERT_EQ(TextOpenRead(f, path), 0);
  std::string got;
  for (int i = 0; i < 5; ++i) {
    uint8_t c = 0;
    EXPECT_EQ(TextReadChar(f, c), 0);
    got.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(got, "a\r\x1a\x1a\x1a");
  EXPECT_TRUE(TextEof(f));
  EXPECT_EQ(TextClose(f), 0);

  ASSERT_TRUE(test::WriteWholeFile(path, "a\r\nb"));
  ASSERT_EQ(TextOpenRead(f, path), 0);
  util::ShortStr line;
  EXPECT_FALSE(TextEof(f));
  EXPECT_EQ(TextReadLine(f, line), 0);
  EXPECT_FALSE(TextEof(f));
  EXPECT_EQ(TextReadLine(f, line), 0);
  EXPECT_EQ(line, "b");
  EXPECT_TRUE(TextEof(f));
  uint8_t c = 0;
  EXPECT_EQ(TextReadChar(f, c), 0);  // past the end
  EXPECT_EQ(c, 26);
  EXPECT_EQ(TextClose(f), 0);
}

TEST_F(TextFileTest, AppendTrimsTheEndMarkWithinTheLast128Bytes) {
  struct Case {
    std::string before;
    std::string after;
  };
  const std::string early = "old\r\n\x1a" + std::string(200, 'z');
  const Case cases[] = {
      {"", "new\r\n"},
      {"old\r\n", "old\r\nnew\r\n"},
      {"old\r\n\x1a", "old\r\nnew\r\n"},
      {"old\r\n\x1a junk\x1a\r\n", "old\r\nnew\r\n"},  // from the first mark on
      {early, early + "\r\nnew\r\n"},                  // too far back: kept
      // The window's edge: a mark 127 or 128 bytes from the end (itself
      // counted) is cut, one 129 bytes from it stays.
      {"old\r\n\x1a" + std::string(126, 'z'), "old\r\nnew\r\n"},
      {"old\r\n\x1a" + std::string(127, 'z'), "old\r\nnew\r\n"},
      {"old\r\n\x1a" + std::string(128, 'z'), "old\r\n\x1a" + std::string(128, 'z') + "\r\nnew\r\n"},
      // A file that ends inside a line gets its line end first.
      {"old", "old\r\nnew\r\n"},
      {"old\x1a", "old\r\nnew\r\n"},
      {"old\r", "old\r\r\nnew\r\n"},
      {"a\nb", "a\nb\r\nnew\r\n"},
      {"old\n", "old\n\r\nnew\r\n"},  // a line feed alone is no line end
      {"\n", "\n\r\nnew\r\n"},
  };
  std::string path = dir_.File("log.txt");
  for (const Case& c : cases) {
    ASSERT_TRUE(test::WriteWholeFile(path, c.before));
    TextFile f;
    ASSERT_EQ(TextOpenAppend(f, path), 0);
    EXPECT_EQ(TextWriteLine(f, "new"), 0);
    EXPECT_EQ(TextClose(f), 0);
    EXPECT_EQ(test::ReadWholeFile(path), c.after) << testing::PrintToString(c.before);
  }
}

TEST_F(TextFileTest, OpeningForWriting) {
  std::string path = dir_.File("new.txt");
  TextFile f;
  EXPECT_EQ(TextOpenAppend(f, path), 2);
  EXPECT_EQ(f.mode, TextFile::Mode::Closed);
  ASSERT_EQ(TextOpenAppend(f, path, true), 0);
  EXPECT_EQ(TextWriteLine(f, "first"), 0);
  EXPECT_EQ(TextClose(f), 0);
  ASSERT_EQ(TextOpenAppend(f, path, true), 0);  // an existing file is kept
  EXPECT_EQ(TextWriteLine(f, "second"), 0);
  EXPECT_EQ(TextClose(f), 0);
  EXPECT_EQ(test::ReadWholeFile(path), "first\r\nsecond\r\n");
}

TEST_F(TextFileTest, ShortWriteIsError101AndTakenBack) {
  std::string path = dir_.File("log.txt");
  TextFile f;
  ASSERT_EQ(TextOpenAppend(f, path, true), 0);
  {
    sys::ScopedFault fault({sys::Call::Write, 1, 0, false, 3});
    EXPECT_EQ(TextWriteLine(f, "hello"), 101);
  }
  {
    sys::ScopedFault fault({sys::Call::Write, 1, ENOSPC});
    EXPECT_EQ(TextWriteLine(f, "hello"), 101);
  }
  EXPECT_EQ(TextClose(f), 0);
  // The cut piece is taken back: the next line must not be joined to it.
  EXPECT_EQ(test::ReadWholeFile(path), "");
}

TEST_F(TextFileTest, WrongOrClosedFile) {
  std::string path = dir_.File("x.txt");
  ASSERT_TRUE(test::WriteWholeFile(path, "line\r\n"));
  TextFile f;
  util::ShortStr line;
  uint8_t c = 0;
  EXPECT_EQ(TextReadLine(f, line), 103);
  EXPECT_EQ(TextReadChar(f, c), 103);
  EXPECT_EQ(TextWriteLine(f, "x"), 103);
  EXPECT_EQ(TextClose(f), 103);
  ASSERT_EQ(TextOpenRead(f, path), 0);
  EXPECT_EQ(TextWriteLine(f, "x"), 105);
  EXPECT_EQ(TextClose(f), 0);
  EXPECT_EQ(TextClose(f), 103);
  ASSERT_EQ(TextOpenAppend(f, path), 0);
  EXPECT_EQ(TextReadLine(f, line), 104);
  EXPECT_EQ(TextClose(f), 0);
  EXPECT_EQ(TextOpenRead(f, dir_.File("missing")), 2);
  // A directory is no text file: refused at the open, as DOS does.
  EXPECT_EQ(TextOpenRead(f, dir_.Path()), 5);
  EXPECT_EQ(f.mode, TextFile::Mode::Closed);
}

// Run in a child with an alarm, so a refusal that blocks fails the test
// instead of hanging it: the child's exit code is the open's result.
int InChild(int (*body)(const std::string&), const std::string& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);
    ::_exit(body(path));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A FIFO nobody writes to (or a device) as telver.cfg or a display file
// would block the door for good, even after the caller hung up: refused at
// the open, which itself does not wait. Writing may go to a device.
TEST_F(TextFileTest, ReadingRefusesWhatIsNotARegularFileWithoutWaiting) {
  const std::string fifo = dir_.File("intro.txt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto openRead = [](const std::string& path) {
    TextFile f;
    return static_cast<int>(TextOpenRead(f, path));
  };
  auto append = [](const std::string& path) {
    TextFile f;
    return static_cast<int>(TextOpenAppend(f, path, true));
  };
  EXPECT_EQ(InChild(openRead, fifo), 5);
  EXPECT_EQ(InChild(openRead, "/dev/zero"), 5);
  EXPECT_EQ(InChild(append, fifo), 0);  // opened at once, never waited for

  TextFile f;
  ASSERT_EQ(TextOpenAppend(f, "/dev/null"), 0);
  EXPECT_EQ(::fcntl(f.handle, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(TextWriteLine(f, "gone"), 0);
  EXPECT_EQ(TextClose(f), 0);
  ASSERT_TRUE(test::WriteWholeFile(dir_.File("cfg"), "A\r\n"));
  ASSERT_EQ(TextOpenRead(f, dir_.File("cfg")), 0);
  EXPECT_EQ(::fcntl(f.handle, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(TextClose(f), 0);
}

TEST_F(TextFileTest, PathHoldingANulNamesNoFile) {
  const std::string log = dir_.File("telver.log");
  ASSERT_TRUE(test::WriteWholeFile(log, "kept\r\n"));
  const std::string cut = log + std::string(1, '\0') + ".new";
  TextFile f;
  EXPECT_EQ(TextOpenRead(f, cut), 3);
  EXPECT_EQ(TextOpenAppend(f, cut, true), 3);
  EXPECT_EQ(f.mode, TextFile::Mode::Closed);
  EXPECT_EQ(test::ReadWholeFile(log), "kept\r\n");
}

// Another process holding the whole file, as a sysop's tool might hold the
// log. Released when told through the pipe, or when it ends.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int held[2];
    if (::pipe(held) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(held[0]);
      ::close(release_[1]);  // so the parent's close is an end of input here
      int fd = ::open(path.c_str(), O_RDWR);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      char ok = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 'h' : 'x';
      (void)!::write(held[1], &ok, 1);
      char c;
      (void)!::read(release_[0], &c, 1);
      fl.l_type = F_UNLCK;
      ::fcntl(fd, F_OFD_SETLK, &fl);
      (void)!::write(held[1], "r", 1);
      (void)!::read(release_[0], &c, 1);  // until the parent closes the pipe
      ::_exit(0);
    }
    ::close(held[1]);
    done_ = held[0];
    char c = 0;
    held_ = ::read(done_, &c, 1) == 1 && c == 'h';
  }
  ~LockHolder() {
    ::close(release_[1]);
    ::close(release_[0]);
    ::close(done_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  bool held() const { return held_; }
  // Returns once the lock is gone.
  void Release() {
    char c = 0;
    (void)!::write(release_[1], "r", 1);
    (void)!::read(done_, &c, 1);
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  int done_ = -1;
  bool held_ = false;
};

// Whether another process could lock the whole file now.
bool WholeFileFree(const std::string& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ::_exit(fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The waits between lock polls cost no time here: they are counted, and
// the n-th of them may act (let the holder go).
int Pauses = 0;
std::function<void(int)> OnPause;
int CountPause(const struct timespec*, struct timespec*) {
  ++Pauses;
  if (OnPause) OnPause(Pauses);
  return 0;
}
std::string WrittenPath;
std::vector<bool> FreeAtWrite;
ssize_t CheckingWrite(int fd, const void* buf, size_t n) {
  FreeAtWrite.push_back(WholeFileFree(WrittenPath));
  return sys::Defaults().write(fd, buf, n);
}

class TextFileAppendLockTest : public TextFileTest {
 protected:
  void SetUp() override {
    TextFileTest::SetUp();
    path_ = dir_.File("telver.log");
    WrittenPath = path_;
    Pauses = 0;
    OnPause = nullptr;
    FreeAtWrite.clear();
  }
  sys::Table Patched() const {
    sys::Table t = sys::Current();
    t.nanosleep = CountPause;
    t.write = CheckingWrite;
    return t;
  }
  std::string path_;
};

// A lock held for good delays the cut and the line by a bounded wait each,
// and then both go ahead: the line is never lost.
TEST_F(TextFileAppendLockTest, LockHeldForGoodDelaysTheLineButNeverLosesIt) {
  ASSERT_TRUE(test::WriteWholeFile(path_, "old\r\n\x1a"));
  LockHolder other(path_);
  ASSERT_TRUE(other.held());
  {
    sys::ScopedTable table(Patched());
    TextFile f;
    ASSERT_EQ(TextOpenAppend(f, path_), 0);
    EXPECT_EQ(Pauses, 59);
    EXPECT_EQ(TextWriteLine(f, "new"), 0);
    EXPECT_EQ(Pauses, 2 * 59);
    EXPECT_EQ(TextClose(f), 0);
  }
  EXPECT_EQ(test::ReadWholeFile(path_), "old\r\nnew\r\n");
}

// Let go after a few polls: the line is written under this process's own
// lock, which is gone again once the line is out.
TEST_F(TextFileAppendLockTest, LockHeldBrieflyIsWaitedForAndTheLineWrittenUnderItsOwn) {
  ASSERT_TRUE(test::WriteWholeFile(path_, "old\r\n"));
  TextFile f;
  ASSERT_EQ(TextOpenAppend(f, path_), 0);
  LockHolder other(path_);
  ASSERT_TRUE(other.held());
  OnPause = [&](int n) {
    if (n == 3) other.Release();
  };
  {
    sys::ScopedTable table(Patched());
    EXPECT_EQ(TextWriteLine(f, "new"), 0);
  }
  EXPECT_EQ(Pauses, 3);
  EXPECT_EQ(FreeAtWrite, std::vector<bool>{false});
  EXPECT_TRUE(WholeFileFree(path_));
  EXPECT_EQ(TextClose(f), 0);
  EXPECT_EQ(test::ReadWholeFile(path_), "old\r\nnew\r\n");
}

// A line cut short without the lock may already have another node's line
// after it, so its piece stays; the next append, locked or not, starts a
// line of its own after the piece instead of finishing it.
TEST_F(TextFileAppendLockTest, PieceCutWithoutTheLockStaysAndTheNextLineStartsAfterIt) {
  ASSERT_TRUE(test::WriteWholeFile(path_, "old\r\n"));
  {
    LockHolder other(path_);
    ASSERT_TRUE(other.held());
    sys::ScopedTable table(Patched());
    TextFile f;
    ASSERT_EQ(TextOpenAppend(f, path_), 0);
    {
      sys::ScopedFault cut({sys::Call::Write, 1, 0, false, 5});
      EXPECT_EQ(TextWriteLine(f, "cut line"), 101);
    }
    EXPECT_EQ(TextClose(f), 0);
  }
  EXPECT_EQ(test::ReadWholeFile(path_), "old\r\ncut l");
  TextFile f;
  ASSERT_EQ(TextOpenAppend(f, path_), 0);
  EXPECT_EQ(TextWriteLine(f, "next"), 0);
  EXPECT_EQ(TextClose(f), 0);
  EXPECT_EQ(test::ReadWholeFile(path_), "old\r\ncut l\r\nnext\r\n");
}

// A file system without locks writes at once, without a wait.
TEST_F(TextFileAppendLockTest, NoLocksOnTheFileSystemWritesAtOnce) {
  ASSERT_TRUE(test::WriteWholeFile(path_, "old\r\n\x1a"));
  sys::ScopedTable table(Patched());
  sys::ScopedFault fault({sys::Call::Lock, 1, ENOLCK, true});
  TextFile f;
  ASSERT_EQ(TextOpenAppend(f, path_), 0);
  EXPECT_EQ(TextWriteLine(f, "new"), 0);
  EXPECT_EQ(TextClose(f), 0);
  EXPECT_EQ(Pauses, 0);
  EXPECT_EQ(sys::Calls(sys::Call::Lock), 2);
  EXPECT_EQ(test::ReadWholeFile(path_), "old\r\nnew\r\n");
}

// A held append lock: waited for within its bound (33 when another keeps
// it), then kept over every line until the close, with no lock call of
// the lines' own; a file system without locks answers 1 at once.
TEST_F(TextFileAppendLockTest, HeldLockIsBoundedAndKeptUntilTheClose) {
  ASSERT_TRUE(test::WriteWholeFile(path_, "old\r\n"));
  sys::ScopedTable table(Patched());
  TextFile f;
  {
    LockHolder other(path_);
    ASSERT_TRUE(other.held());
    ASSERT_EQ(TextOpenAppend(f, path_), 0);
    EXPECT_EQ(TextHoldAppendLock(f, 1000), 33);
    EXPECT_EQ(Pauses, 19);
    OnPause = [&](int n) {
      if (n == 19 + 4) other.Release();
    };
    EXPECT_EQ(TextHoldAppendLock(f, 1000), 0);
    EXPECT_EQ(Pauses, 19 + 4);
  }
  EXPECT_FALSE(WholeFileFree(path_));
  EXPECT_EQ(TextWriteLine(f, "one"), 0);
  EXPECT_EQ(TextWriteLine(f, "two"), 0);
  EXPECT_EQ(FreeAtWrite, (std::vector<bool>{false, false}));
  EXPECT_FALSE(WholeFileFree(path_)) << "a line let go of the held lock";
  EXPECT_EQ(TextClose(f), 0);
  EXPECT_TRUE(WholeFileFree(path_));
  EXPECT_EQ(test::ReadWholeFile(path_), "old\r\none\r\ntwo\r\n");

  ASSERT_EQ(TextOpenAppend(f, path_), 0);
  {
    sys::ScopedFault fault({sys::Call::Lock, 1, ENOLCK, true});
    EXPECT_EQ(TextHoldAppendLock(f, 1000), 1);
  }
  EXPECT_EQ(TextClose(f), 0);
  TextFile reading;
  ASSERT_EQ(TextOpenRead(reading, path_), 0);
  EXPECT_NE(TextHoldAppendLock(reading, 1000), 0);
  EXPECT_EQ(TextClose(reading), 0);
}

// Each flush of a line reaches the disk, and the folder's entry with the
// first flush of a file the open created; a flush that fails is a failed
// write, with the write's error numbers; a device takes none.
std::vector<bool> FlushedFolders;  // each flush made: of a folder?
int RecordFlush(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  FlushedFolders.push_back(S_ISDIR(st.st_mode));
  return ::fsync(fd);
}

TEST_F(TextFileTest, FlushTakesANewFilesFolderToo) {
  sys::Table t = sys::Current();
  t.fsync = RecordFlush;
  sys::ScopedTable table(t);
  FlushedFolders.clear();
  std::string path = dir_.File("log.txt");
  TextFile f;
  ASSERT_EQ(TextOpenAppend(f, path, true), 0);
  ASSERT_EQ(TextWriteLine(f, "one"), 0);
  EXPECT_EQ(TextFlush(f), 0);
  ASSERT_EQ(TextWriteLine(f, "two"), 0);
  EXPECT_EQ(TextFlush(f), 0);
  EXPECT_EQ(TextClose(f), 0);
  EXPECT_EQ(FlushedFolders, (std::vector<bool>{false, true, false}));
  ASSERT_EQ(TextOpenAppend(f, path, true), 0);
  EXPECT_EQ(TextFlush(f), 0);
  EXPECT_EQ(FlushedFolders, (std::vector<bool>{false, true, false, false})) << "the file was there";
  {
    sys::ScopedFault fault({sys::Call::Sync, 1, EIO});
    EXPECT_EQ(TextFlush(f), 29);
  }
  {
    sys::ScopedFault fault({sys::Call::Sync, 1, ENOSPC});
    EXPECT_EQ(TextFlush(f), 101);
  }
  EXPECT_EQ(TextClose(f), 0);
  EXPECT_EQ(TextFlush(f), 103);
  ASSERT_EQ(TextOpenAppend(f, "/dev/null", true), 0);
  ASSERT_EQ(TextWriteLine(f, "gone"), 0);
  EXPECT_EQ(TextFlush(f), 0);
  EXPECT_EQ(TextClose(f), 0);
}

// The lines appended since a length was taken are cut back, and the file
// flushed, only under the held lock; a mark the open leaves (one before
// the last 128 bytes) is found, one it cut is not.
TEST_F(TextFileAppendLockTest, CutBackUnderTheHeldLockAndTheMarkLeftBehind) {
  const std::string early = "old\r\n\x1a" + std::string(200, 'z');
  ASSERT_TRUE(test::WriteWholeFile(path_, early));
  TextFile f;
  ASSERT_EQ(TextOpenAppend(f, path_), 0);
  bool found = false;
  EXPECT_EQ(TextHoldsEndMark(f, found), 0);
  EXPECT_TRUE(found);
  int64_t length = 0;
  EXPECT_EQ(TextLength(f, length), 0);
  EXPECT_EQ(length, static_cast<int64_t>(early.size()));
  ASSERT_EQ(TextWriteLine(f, "new"), 0);
  EXPECT_EQ(TextCutBack(f, length), 1) << "no lock held";
  EXPECT_EQ(test::ReadWholeFile(path_), early + "\r\nnew\r\n");
  ASSERT_EQ(TextHoldAppendLock(f, 1000), 0);
  EXPECT_EQ(TextCutBack(f, length), 0);
  EXPECT_EQ(TextClose(f), 0);
  EXPECT_EQ(test::ReadWholeFile(path_), early);

  ASSERT_TRUE(test::WriteWholeFile(path_, "old\r\n\x1a" + std::string(100, 'z')));
  ASSERT_EQ(TextOpenAppend(f, path_), 0);
  EXPECT_EQ(TextHoldsEndMark(f, found), 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(TextClose(f), 0);
}

// Several nodes appending to one log at once, each line with its own open,
// write and close as the door does. The file starts with an end-of-file
// mark, so the first appends race on trimming it as well.
TEST_F(TextFileTest, ConcurrentAppendsFromProcessesLoseNothing) {
  constexpr int kNodes = 4;
  constexpr int kLines = 150;
  std::string path = dir_.File("telver.log");
  ASSERT_TRUE(test::WriteWholeFile(path, "start\r\n\x1a"));
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> pids;
  for (int node = 1; node <= kNodes; ++node) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)!::read(gate[0], &c, 1);  // all start when the parent closes the gate
      for (int i = 0; i < kLines; ++i) {
        std::string text = "node " + std::to_string(node) + " line " + std::to_string(i) + " " +
                           std::string(static_cast<size_t>(40 + i % 50), static_cast<char>('a' + node));
        TextFile f;
        if (TextOpenAppend(f, path) != 0 || TextWriteLine(f, text) != 0 || TextClose(f) != 0) ::_exit(1);
      }
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string all = test::ReadWholeFile(path);
  ASSERT_EQ(all.find('\x1a'), std::string::npos);
  std::map<std::string, int> seen;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "unterminated tail at " << at;
    seen[all.substr(at, end - at)]++;
    at = end + 2;
  }
  EXPECT_EQ(seen["start"], 1);
  for (int node = 1; node <= kNodes; ++node) {
    for (int i = 0; i < kLines; ++i) {
      std::string text = "node " + std::to_string(node) + " line " + std::to_string(i) + " " +
                         std::string(static_cast<size_t>(40 + i % 50), static_cast<char>('a' + node));
      EXPECT_EQ(seen[text], 1) << text;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kNodes * kLines + 1));
}

}  // namespace
