// The text-file layer's rules on real files: line ends, the end-of-file
// character, cuts to a text's capacity, appends that trim a trailing
// end-of-file mark, and appends by several processes at once.
#include "platform/textfile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
      {"a\rb\r\nc", {"a", "b", "c", ""}},           // CR alone ends a line too
      {"a\nb\r\n", {"a\nb", "", "", ""}},            // LF alone does not
      {"x\r\r\ny\r\n", {"x", "", "y", ""}},
      {"a\r\n\x1a" "b\r\n", {"a", "", "", ""}},      // 26 ends the file
      {"ab\x1a" "cd\r\n", {"ab", "", "", ""}},       // also inside a line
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
  ASSERT_TRUE(test::WriteWholeFile(path, "a\r\x1a" "b"));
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
      {early, early + "new\r\n"},                       // too far back: kept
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
  ASSERT_EQ(TextCreate(f, path), 0);
  EXPECT_EQ(TextWriteLine(f, ""), 0);
  EXPECT_EQ(TextClose(f), 0);
  EXPECT_EQ(test::ReadWholeFile(path), "\r\n");
}

TEST_F(TextFileTest, ShortWriteIsError101AndNotCompleted) {
  std::string path = dir_.File("log.txt");
  TextFile f;
  ASSERT_EQ(TextOpenAppend(f, path, true), 0);
  {
    sys::ScopedFault fault({sys::Call::Write, 1, 0, false, 3});
    EXPECT_EQ(TextWriteLine(f, "hello"), 101);
  }
  {
    sys::ScopedFault fault({sys::Call::Write, 1, ENOSPC});
    EXPECT_EQ(TextWriteLine(f, "hello"), 39);
  }
  EXPECT_EQ(TextClose(f), 0);
  EXPECT_EQ(test::ReadWholeFile(path), "hel");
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
