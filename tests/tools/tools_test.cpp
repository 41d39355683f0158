// The sysop tools as processes: the sample BBS that the other tests and the
// demo stand on, and the record printer on good and on damaged files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/userfile.h"
#include "tests/support/process.h"
#include "util/bytes.h"
#include "util/digest.h"
#include "util/text.h"

namespace {

using test::Result;
using test::TempDir;
using ::testing::HasSubstr;
namespace cfg = bbsdata::cfg;
namespace usr = bbsdata::user;

// Runs make-sample-bbs and show-user as processes and judges them by exit code, printed text and
// the files they leave. Record() finds user n, counted from 1, through the file's own header: the
// record size at offset 2 and the first record's offset at 4, so with 256-byte records from 12 on,
// user 2 starts at 268. It checks no bounds and its span borrows the vector, so callers check the
// file's size first and keep the vector alive. The show-user tests take a generated sample as
// their good file and damage copies of it. Tests work in temporary folders of their own and can
// run in any order.
std::span<const uint8_t> Record(const std::vector<uint8_t>& file, int n) {
  uint16_t size = util::Load16(file, 2);
  size_t start = util::Load32(file, 4) + static_cast<size_t>(n - 1) * size;
  return std::span<const uint8_t>(file).subspan(start, size);
}

TEST(ToolsTest, MakeSampleBbsWritesAConsistentBbs) {
  TempDir dir;
  Result r = test::MakeSample(dir.path());
  ASSERT_EQ(r.code, 0) << r.output;

  std::vector<uint8_t> config = test::ReadAll(dir / "CONFIG.SL2");
  ASSERT_EQ(config.size(), bbsdata::kConfigSize);
  EXPECT_EQ(util::LoadI16(config, cfg::version), 200);
  EXPECT_EQ(util::LoadI16(config, cfg::nodeNumber), 1);
  EXPECT_EQ(util::LoadI16(config, cfg::nodeCount), 1);
  EXPECT_EQ(util::LoadShortStr(config, cfg::dataPath, cfg::pathCapacity).Str(), dir.path() + "/");
  EXPECT_EQ(util::LoadI32(config, cfg::userNumber), 1);
  EXPECT_EQ(config[cfg::remoteCaller], 1);
  EXPECT_EQ(config[cfg::ansi], 1);
  EXPECT_EQ(config[cfg::rip], 0);
  EXPECT_EQ(config[cfg::delayMethod], 1);
  EXPECT_EQ(config[cfg::dateFormat], 0);
  EXPECT_NE(config[cfg::commPort], 0);

  std::set<int> days, messageAccess, callLimits;
  for (int k = 1; k <= bbsdata::kPresetCount; ++k) {
    size_t p = cfg::presetBase + bbsdata::kPresetSize * k;
    days.insert(util::LoadI16(config, p));
    messageAccess.insert(util::LoadI16(config, p + 2 + bbsdata::access::messageAccess));
    callLimits.insert(util::LoadI16(config, p + 2 + bbsdata::access::callTimeLimit));
  }
  EXPECT_EQ(days.size(), 12u);
  EXPECT_EQ(messageAccess.size(), 12u);
  EXPECT_EQ(callLimits.size(), 12u);
  EXPECT_TRUE(days.count(0)) << "one preset that never expires";

  std::vector<uint8_t> users = test::ReadAll(dir / "USER.SL2");
  ASSERT_GE(users.size(), 12u);
  EXPECT_EQ(util::Load16(users, 2), 256);
  EXPECT_EQ(util::LoadI32(users, 4), 12);
  ASSERT_EQ(users.size(), 12u + 4 * 256);
  std::vector<uint8_t> alias = test::ReadAll(dir / "ALIAS.SL2");
  EXPECT_EQ(util::Load16(alias, 2), 256);
  EXPECT_EQ(util::LoadI32(alias, 4), 12);
  EXPECT_GE(alias.size(), 268u);
  EXPECT_EQ(test::ReadAll(dir / "NODES.SL2").size(), 2u * 128);

  // Every printed user line: the record holds the name and the digest of
  // the upper-cased password; "(none)" is the user without a password.
  std::istringstream lines(r.output);
  std::string line;
  int seen = 0;
  std::set<std::string> phones;
  while (std::getline(lines, line)) {
    int n = 0;
    if (std::sscanf(line.c_str(), "%d", &n) != 1 || n < 1) continue;
    ++seen;
    std::string password = line.substr(line.find_last_of(' ') + 1);
    std::span<const uint8_t> rec = Record(users, n);
    EXPECT_THAT(line, HasSubstr(bbsdata::UserName(rec).Str()));
    EXPECT_EQ(rec[usr::blankMark], 24);
    phones.insert(bbsdata::UserPhone(rec).Str());
    util::PasswordDigest stored{rec[usr::passwordDigest], rec[usr::passwordDigest + 1], rec[usr::passwordDigest + 2]};
    if (password == "(none)") {
      EXPECT_TRUE(util::DigestIsEmpty(stored)) << line;
    } else {
      util::ShortStr upper(255, password);
      util::UpperCase(upper);
      EXPECT_EQ(stored, util::ComputeDigest(upper)) << line;
      EXPECT_FALSE(util::DigestIsEmpty(stored));
    }
  }
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(phones, (std::set<std::string>{"(012)3456789", "098-765-4321", "15551234567", ""}));

  // The recommended set-up: the sixth line is the sample caller's area code.
  const std::string cfg = "A\r\nATDT\r\n+++\r\nATH0\r\nTRUE\r\n012\r\n";
  EXPECT_EQ(test::ReadAll(dir / "telver.cfg"), std::vector<uint8_t>(cfg.begin(), cfg.end()));
  EXPECT_TRUE(test::ReadAll(dir / "exclude.cfg").empty());
  for (const char* name : {"header.rip", "intro.txt", "callnote.txt", "validate.txt"}) {
    std::vector<uint8_t> text = test::ReadAll(dir / name);
    ASSERT_GE(text.size(), 2u) << name;
    EXPECT_EQ(text[text.size() - 2], '\r') << name;
    EXPECT_EQ(text.back(), '\n') << name;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        EXPECT_EQ(text[i - 1], '\r') << name << " at " << i;
      }
    }
  }
  std::vector<uint8_t> intro = test::ReadAll(dir / "intro.txt");
  EXPECT_NE(std::string(intro.begin(), intro.end()).find("\\cy"), std::string::npos);
}

TEST(ToolsTest, MakeSampleBbsOptionsReachTheFiles) {
  TempDir dir;
  Result r = test::MakeSample(dir.path(),
                              {"--user",        "3",   "--users",  "6",         "--nodes",  "4", "--node",        "2",
                               "--ansi",        "0",   "--rip",    "1",         "--remote", "0", "--date-format", "1",
                               "--record-size", "300", "--expiry", "126-02-00", "--port",   "3", "--preset",      "c",
                               "--area-code",   "none"});
  ASSERT_EQ(r.code, 0) << r.output;
  std::vector<uint8_t> config = test::ReadAll(dir / "CONFIG.SL2");
  EXPECT_EQ(util::LoadI32(config, cfg::userNumber), 3);
  EXPECT_EQ(util::LoadI16(config, cfg::nodeCount), 4);
  EXPECT_EQ(util::LoadI16(config, cfg::nodeNumber), 2);
  EXPECT_EQ(config[cfg::ansi], 0);
  EXPECT_EQ(config[cfg::rip], 1);
  EXPECT_EQ(config[cfg::remoteCaller], 0);
  EXPECT_EQ(config[cfg::dateFormat], 1);
  EXPECT_EQ(config[cfg::commPort], 3);
  std::vector<uint8_t> users = test::ReadAll(dir / "USER.SL2");
  EXPECT_EQ(util::Load16(users, 2), 300);
  ASSERT_EQ(users.size(), 12u + 6 * 300);
  for (int n = 1; n <= 6; ++n) {
    std::span<const uint8_t> rec = Record(users, n);
    EXPECT_EQ(rec[usr::expiry], 126);
    EXPECT_EQ(rec[usr::expiry + 1], 2);
    EXPECT_EQ(rec[usr::expiry + 2], 0);
    EXPECT_FALSE(bbsdata::UserName(rec).Empty());
  }
  EXPECT_EQ(test::ReadAll(dir / "NODES.SL2").size(), 5u * 128);
  std::vector<uint8_t> door = test::ReadAll(dir / "telver.cfg");
  EXPECT_EQ(door[0], 'c');
  // Five lines: no area code.
  EXPECT_EQ(std::string(door.end() - 6, door.end()), "TRUE\r\n");
  TempDir other;
  ASSERT_EQ(test::MakeSample(other.path(), {"--area-code", "555"}).code, 0);
  std::vector<uint8_t> six = test::ReadAll(other / "telver.cfg");
  EXPECT_EQ(std::string(six.end() - 11, six.end()), "TRUE\r\n555\r\n");
}

TEST(ToolsTest, MakeSampleBbsSameOptionsSameBytes) {
  TempDir a, b;
  ASSERT_EQ(test::MakeSample(a.path(), {"--expiry", "26-03-14"}).code, 0);
  ASSERT_EQ(test::MakeSample(b.path(), {"--expiry", "26-03-14"}).code, 0);
  for (const char* name : {"USER.SL2", "ALIAS.SL2", "NODES.SL2", "telver.cfg", "exclude.cfg", "header.rip", "intro.txt",
                           "callnote.txt", "validate.txt"}) {
    EXPECT_EQ(test::ReadAll(a / name), test::ReadAll(b / name)) << name;
  }
  // The configurations differ only in the data path they name.
  std::vector<uint8_t> ca = test::ReadAll(a / "CONFIG.SL2"), cb = test::ReadAll(b / "CONFIG.SL2");
  ASSERT_EQ(ca.size(), cb.size());
  for (size_t i = 0; i < ca.size(); ++i) {
    if (i >= cfg::dataPath && i <= cfg::dataPath + cfg::pathCapacity) continue;
    EXPECT_EQ(ca[i], cb[i]) << "byte " << i;
  }
}

TEST(ToolsTest, MakeSampleBbsBadCommandLinesAreRefused) {
  TempDir dir;
  std::string longPath = dir.path() + "/" + std::string(40, 'x');
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "usage"},
      {{dir.path(), "--nodes"}, "--nodes needs a number"},
      {{dir.path(), "--nodes", "0"}, "--nodes needs a number"},
      {{dir.path(), "--record-size", "70000"}, "--record-size needs a number"},
      {{dir.path(), "--expiry", "26-13-01"}, "--expiry needs"},
      {{dir.path(), "--frobnicate"}, "unknown option"},
      {{dir.path(), "--area-code", "12"}, "--area-code needs three digits or none"},
      {{dir.path(), "--area-code", "01x"}, "--area-code needs three digits or none"},
      {{longPath}, "longer than the 45 characters"},
  };
  for (const auto& c : cases) {
    test::Launch l;
    l.argv = {test::BinPath("make-sample-bbs")};
    l.argv.insert(l.argv.end(), c.args.begin(), c.args.end());
    Result r = test::Run(l);
    EXPECT_EQ(r.code, 1) << c.message;
    EXPECT_THAT(r.output, HasSubstr(c.message));
  }
  EXPECT_FALSE(test::ReadAll(longPath + "/CONFIG.SL2").size());
}

// DIR and the data path are made with their missing parents; an option
// refused leaves no folder behind.
TEST(ToolsTest, MakeSampleBbsMakesMissingParentsAndLeavesNothingWhenItRefuses) {
  TempDir root;
  const std::string deep = root / "bbs/node1", data = root / "shared/data";
  Result made = test::MakeSample(deep, {"--data-path", data});
  ASSERT_EQ(made.code, 0) << made.output;
  EXPECT_EQ(test::ReadAll(deep + "/CONFIG.SL2").size(), bbsdata::kConfigSize);
  EXPECT_FALSE(test::ReadAll(data + "/USER.SL2").empty());

  const std::string tooLong = std::string(50, 'x');
  struct Case {
    std::string dir;
    std::vector<std::string> options;
    std::vector<std::string> absent;  // under root
  } cases[] = {
      {root / "a/b/" + tooLong, {}, {"a"}},
      {root / "c/node", {"--data-path", root / "d/" + tooLong}, {"c", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    Result r = test::MakeSample(c.dir, c.options);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.output, HasSubstr("is longer than the 45 characters CONFIG.SL2 holds"));
    for (const std::string& name : c.absent) EXPECT_FALSE(root.Exists(name)) << name;
  }
}

// A sample written over a real BBS would replace its users: the tool
// refuses a folder that holds one, and changes nothing there, unless --force.
TEST(ToolsTest, MakeSampleBbsRefusesAnExistingBbsUnlessForced) {
  TempDir root;
  std::string data = root / "data", node = root / "node";
  ASSERT_EQ(test::MakeSample(data).code, 0);
  std::vector<uint8_t> users = test::ReadAll(data + "/USER.SL2");
  struct Case {
    std::string dir;
    std::vector<std::string> options;
    const char* holds;
  } cases[] = {
      {data, {}, "/CONFIG.SL2"},
      {node, {"--data-path", data}, "/data/USER.SL2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    Result r = test::MakeSample(c.dir, c.options);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.output, HasSubstr(std::string(" already holds ")));
    EXPECT_THAT(r.output, HasSubstr(std::string(c.holds) + "; --force writes the sample over it"));
    EXPECT_EQ(test::ReadAll(data + "/USER.SL2"), users);
  }
  EXPECT_TRUE(test::ReadAll(node + "/CONFIG.SL2").empty());
  // A node's folder beside the shared data needs no --force: its
  // configuration leaves the users alone.
  ASSERT_EQ(test::MakeSample(node, {"--config-only", "--data-path", data}).code, 0);
  EXPECT_EQ(test::MakeSample(node, {"--config-only", "--data-path", data}).code, 1);

  ASSERT_TRUE(test::WriteAll(data + "/USER.SL2", {1, 2, 3}));
  Result forced = test::MakeSample(data, {"--force"});
  EXPECT_EQ(forced.code, 0) << forced.output;
  EXPECT_EQ(test::ReadAll(data + "/USER.SL2"), users);
}

// The door's folder alone, as the installed sample holds it.
TEST(ToolsTest, MakeSampleBbsDoorOnlyWritesTheDoorsFiles) {
  TempDir bbs, door;
  ASSERT_EQ(test::MakeSample(bbs.path()).code, 0);
  Result r = test::MakeSample(door.path(), {"--door-only"});
  ASSERT_EQ(r.code, 0) << r.output;
  for (const char* name : {"telver.cfg", "exclude.cfg", "header.rip", "intro.txt", "callnote.txt", "validate.txt"}) {
    EXPECT_EQ(test::ReadAll(door / name), test::ReadAll(bbs / name)) << name;
  }
  for (const char* name : {"CONFIG.SL2", "USER.SL2", "ALIAS.SL2", "NODES.SL2"}) {
    EXPECT_EQ(access((door / name).c_str(), F_OK), -1) << name;
  }
  EXPECT_EQ(test::MakeSample(door.path(), {"--door-only"}).code, 1) << "its exclusion list is kept";
  EXPECT_EQ(test::MakeSample(door.path(), {"--door-only", "--force"}).code, 0);
}

// The sample screens fit an 80x25 terminal under the door's own lines, use
// only codes of the colour table (others vanish) and plain ASCII (the door
// drops the high bit of a display file's bytes).
TEST(ToolsTest, MakeSampleBbsSampleScreensFitTheTerminal) {
  TempDir dir;
  ASSERT_EQ(test::MakeSample(dir.path()).code, 0);
  const std::set<std::string> codes = {"bk", "bl", "gr", "lb", "rd", "mg", "br", "gy", "dg",
                                       "lg", "lc", "lr", "lm", "wh", "cy", "ye", "in", "cr"};
  for (const char* name : {"intro.txt", "callnote.txt", "validate.txt"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = test::ReadAll(dir / name);
    std::string text(bytes.begin(), bytes.end());
    int lines = 0;
    size_t width = 0;
    int colours = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      ASSERT_LT(c, 128) << "at " << i;
      if (c == '\r') {
        EXPECT_LE(width, 79u) << "line " << lines + 1;
        ++lines;
        width = 0;
      } else if (c == '\\') {
        ASSERT_LE(i + 2, text.size());
        std::string code = text.substr(i + 1, 2);
        EXPECT_TRUE(codes.count(code)) << "\\" << code;
        ++colours;
        i += 2;
      } else if (c != '\n') {
        ++width;
      }
    }
    EXPECT_LE(lines, 20);
    EXPECT_GE(colours, 5);
  }
}

// Passes the arguments on unchanged, so an empty list runs the tool without any.
Result ShowUser(std::vector<std::string> args) {
  test::Launch l;
  l.argv = {test::BinPath("show-user")};
  l.argv.insert(l.argv.end(), args.begin(), args.end());
  return test::Run(l);
}

TEST(ToolsTest, ShowUserPrintsRecordsInPlainWords) {
  TempDir dir;
  ASSERT_EQ(test::MakeSample(dir.path(), {"--expiry", "26-03-14"}).code, 0);
  Result all = ShowUser({dir.path()});
  ASSERT_EQ(all.code, 0) << all.output;
  EXPECT_THAT(all.output, HasSubstr("record size 256, first record at 12, 4 records"));
  for (const char* text : {"user 1\n", "JANE ROE", "(012)3456789", "user 4\n", "OLAF NOPASS", "password:       none",
                           "password:       set", "message access: 10", "call limit:     20",
                           "expiry:         26-03-14", "time left:      15"}) {
    EXPECT_THAT(all.output, HasSubstr(text));
  }
  Result one = ShowUser({dir.path(), "2"});
  ASSERT_EQ(one.code, 0);
  EXPECT_THAT(one.output, HasSubstr("JOHN DOE"));
  EXPECT_THAT(one.output, ::testing::Not(HasSubstr("JANE ROE")));
}

TEST(ToolsTest, ShowUserDamagedFilesGiveAClearError) {
  TempDir dir;
  ASSERT_EQ(test::MakeSample(dir.path()).code, 0);
  std::vector<uint8_t> good = test::ReadAll(dir / "USER.SL2");
  auto with = [&](std::vector<uint8_t> bytes) {
    EXPECT_TRUE(test::WriteAll(dir / "USER.SL2", bytes));
    return ShowUser({dir.path()});
  };

  std::vector<uint8_t> zeroSize = good;
  util::Store16(zeroSize, 2, 0);
  std::vector<uint8_t> farOffset = good;
  util::Store32(farOffset, 4, 1u << 30);
  std::vector<uint8_t> negativeOffset = good;
  util::Store32(negativeOffset, 4, 0xFFFFFFF0u);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"empty", {}, "shorter than its 12-byte header"},
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 7), "shorter than its 12-byte header"},
      {"record size 0", zeroSize, "record size of 0"},
      {"first record past the end", farOffset, "outside the file"},
      {"negative first record", negativeOffset, "outside the file"},
  };
  for (const auto& c : cases) {
    Result r = with(c.bytes);
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_THAT(r.output, HasSubstr(c.message)) << c.name;
  }

  // A file cut inside its second record shows what is there and says so.
  Result cut = with(std::vector<uint8_t>(good.begin(), good.begin() + 12 + 256 + 40));
  EXPECT_EQ(cut.code, 0);
  EXPECT_THAT(cut.output, HasSubstr("user 2 (record cut short by the end of the file)"));

  // Control bytes in a name are shown as escapes, never sent raw.
  std::vector<uint8_t> escape = good;
  util::StoreShortStr(std::span<uint8_t>(escape).subspan(12, 256), usr::name, usr::nameCapacity, "A\x1b[2JB");
  Result shown = with(escape);
  EXPECT_THAT(shown.output, HasSubstr("A\\x1B[2JB"));

  ASSERT_TRUE(test::WriteAll(dir / "USER.SL2", good));
  for (const auto& args : std::vector<std::vector<std::string>>{
           {dir.path(), "5"}, {dir.path(), "0"}, {dir.path(), "x"}, {dir / "missing"}, {}}) {
    Result r = ShowUser(args);
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_FALSE(r.output.empty());
  }
}

}  // namespace
