// The setup checker as a process: clean on the sample BBS, and on each
// damaged setup the plain-words message and exit code 1, without changing a
// byte of what it looked at.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "bbsdata/bbsconfig.h"
#include "tests/support/file_attributes.h"
#include "tests/support/process.h"
#include "tests/support/scripted_modem.h"
#include "tests/support/serial_servers.h"
#include "util/bytes.h"

namespace {

using test::Result;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
namespace cfg = bbsdata::cfg;

using Bytes = std::vector<uint8_t>;

// Turns characters into bytes one for one, adding no terminator and no line end, so a file written
// from it holds exactly the bytes spelled in the test. A plain literal passed as the view ends at
// its first zero byte.
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Runs the built checker as a process of its own and hands back its exit code and output. The
// program's path goes in as argv[0] and the caller's arguments follow it, so an empty list runs
// the checker bare, which the command line test relies on. The environment entries, such as
// RADEV=... or HOSTCOMM=..., go along with the launch; without them the list is empty.
Result Check(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
  test::Launch l;
  l.argv = {test::BinPath("telver-check")};
  l.argv.insert(l.argv.end(), args.begin(), args.end());
  l.env = std::move(env);
  return test::Run(l);
}

// Every file of a folder and its bytes, to show that the checker wrote none.
std::map<std::string, Bytes> Snapshot(const std::string& dir) {
  // Keyed by name, with absent files left out, so comparing two snapshots shows a file made or
  // deleted as well as one whose bytes changed. The names are a fixed list: a file under another
  // name would not be noticed until it is added here.
  std::map<std::string, Bytes> files;
  for (const char* name : {"CONFIG.SL2", "USER.SL2", "ALIAS.SL2", "NODES.SL2", "telver.cfg", "exclude.cfg", "intro.txt",
                           "callnote.txt", "validate.txt", "header.rip", "telver.log"}) {
    std::string path = dir + "/" + name;
    struct stat st;
    // Folders, pipes and devices are passed over, which the damage cases need: reading a pipe that
    // has no writer would block the test. stat follows links, so a telver.log that links to
    // /dev/null counts as a device and is left out too.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files[name] = test::ReadAll(path);
  }
  return files;
}

// The baseline for the damage cases below, which start from the same kind of sample: if this
// fails, look here first, since a problem in the undamaged sample would show in their results too.
TEST(CheckerTest, SampleBbsIsClean) {
  TempDir dir;
  ASSERT_EQ(test::MakeSample(dir.path()).code, 0);
  auto before = Snapshot(dir.path());
  Result r = Check({dir.path()});
  EXPECT_EQ(r.code, 0) << r.output;
  // Each text is looked for on its own anywhere in the report, so the order of the lines is not
  // held here; the modem tests below do hold an order.
  for (const char* text :
       {"No problems found.", "this node: 1 of 1", "user 1: \"JANE ROE\", phone \"(012)3456789\"",
        "a validated caller gets preset A: lasts 30 days, message access 20", "line 2, the dial prefix: \"ATDT\"",
        "each validated number is added to exclude.cfg", "no entries: no number is refused",
        "intro.txt: the introduction", "the door's first run creates it"}) {
    EXPECT_THAT(r.output, HasSubstr(text));
  }
  EXPECT_THAT(r.output, Not(HasSubstr("problem:")));
  EXPECT_EQ(Snapshot(dir.path()), before) << "the checker only reads";
  // The sample comes without a log, and the report says the door's first run creates it. The
  // checker must find that out without leaving a telver.log behind, of whatever kind; the snapshot
  // sees regular files alone.
  EXPECT_FALSE(access((dir / "telver.log").c_str(), F_OK) == 0);
}

// One node's folder with CONFIG.SL2 and the door's files, the user files in
// a data folder that every node shares: clean, found from the argument the
// host gives telver, relative to the door's folder, or through RADEV.
TEST(CheckerTest, NodeWithSharedDataFolderIsClean) {
  // Three folders side by side: data holds the shared user and node files, node2 holds the
  // CONFIG.SL2 that points to them, and door holds the door's own files. No single folder is a
  // complete setup, so the report is right only if the checker follows the path from one to the
  // next.
  TempDir root;
  ASSERT_EQ(test::MakeSample(root / "data", {"--nodes", "2"}).code, 0);
  // Makes the second node's files without user files of its own; its data path leads to the shared
  // folder made just before. User 3 is the caller on line, and the name expected below can come
  // only from the shared USER.SL2.
  ASSERT_EQ(test::MakeSample(root / "node2", {"--config-only", "--nodes", "2", "--node", "2", "--user", "3",
                                              "--data-path", root / "data"})
                .code,
            0);
  // The door's folder gets no CONFIG.SL2. Were it copied along with the files below, the checker
  // could find it there, and neither the argument nor RADEV would be tested.
  ASSERT_EQ(mkdir((root / "door").c_str(), 0755), 0);
  for (const char* name : {"telver.cfg", "exclude.cfg", "intro.txt", "callnote.txt", "validate.txt", "header.rip"}) {
    // The slash operator binds tighter than plus, so the name is appended to a finished path: the
    // slash inside "door/" and "node2/" is needed, or the result would be a name like
    // "doortelver.cfg" in the root folder.
    ASSERT_TRUE(test::WriteAll(root / "door/" + name, test::ReadAll(root / "node2/" + name)));
  }
  // The same setup reached in two ways. "../node2" makes sense from the door's folder and not from
  // where the test runs, so the checker must enter that folder before it resolves the argument;
  // RADEV gets a full path and no second argument is given.
  for (const auto& [args, env] : std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
           {{root / "door", "../node2"}, {}}, {{root / "door"}, {"RADEV=" + root / "node2"}}}) {
    Result r = Check(args, env);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("this node: 2 of 2 (the nodes lock the shared files while they write)"));
    EXPECT_THAT(r.output, HasSubstr("user 3: \"RITA NODE\""));
    // The full path of the node file shows that it was taken from the shared folder. The two-node
    // sample has 3 records in it, one more than its nodes.
    EXPECT_THAT(r.output, HasSubstr("NODES.SL2: " + root / "data/NODES.SL2, 3 records"));
  }
}

// One row of the table below: how to spoil a fresh sample, and what the checker must then say and
// return. The members after the code have defaults, so a row may stop at the code; a row that
// needs a later member must fill in those before it, often with {} or false.
struct Damage {
  const char* name;
  // Runs once on the finished sample, before the folder changes owner and before attributes are
  // set. It returns nothing because the ASSERT macros work only in functions that return void; a
  // failed one ends the function, not the test.
  std::function<void(const TempDir&)> apply;
  // A piece of the report, matched anywhere in it. Rows that begin it with "problem:", "warning:"
  // or "note:" also hold the checker to that degree; the others leave it to the exit code.
  std::string message;
  // 1 where the report holds a problem, 0 where it holds warnings, notes or plain statements at
  // most. The test also derives the expected closing words from it.
  int code;
  std::vector<std::string> sample = {};  // options of make-sample-bbs
  // The check runs as an unprivileged user who owns the folder, so that a
  // file's mode counts (root ignores modes).
  bool asUser = false;
  // File attributes set for the check and cleared after it, as chattr
  // sets them ("." is the door's folder): FS_IMMUTABLE_FL (+i) refuses
  // root too, FS_APPEND_FL (+a) lets a file grow at its end only.
  std::vector<std::pair<const char*, int>> attributes = {};
};

constexpr int kUnprivileged = 65534;  // nobody

// Hands over the folder first, since the iterator yields what is inside it and not the folder
// itself. lchown changes a link rather than what it points to, so a link to a device leaves the
// device's owner alone. Permission bits stay as the row set them. Giving files away needs root,
// which is why the test leaves out these rows otherwise.
void GiveToUser(const std::string& dir) {
  ASSERT_EQ(chown(dir.c_str(), kUnprivileged, kUnprivileged), 0);
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    ASSERT_EQ(lchown(e.path().c_str(), kUnprivileged, kUnprivileged), 0) << e.path();
}

// Writes one file of the setup from the given bytes, line ends included as spelled: a row that
// wants a file as DOS writes it must spell out "\r\n". A failure here marks the test as failed but
// ends this helper alone, so the row still goes on to its check.
void Put(const TempDir& d, const char* name, std::string_view bytes) {
  ASSERT_TRUE(test::WriteAll(d / name, Text(bytes)));
}
// Keeps the first `size` bytes. The size must be below the file's present length: resize would
// otherwise lengthen it with zero bytes, and the row would no longer test a cut file.
void Cut(const TempDir& d, const char* name, size_t size) {
  Bytes b = test::ReadAll(d / name);
  b.resize(size);
  ASSERT_TRUE(test::WriteAll(d / name, b));
}
// The file must be there, or the row fails instead of passing for the wrong reason. unlink takes
// no folders, so this serves for files and links.
void Remove(const TempDir& d, const char* name) { ASSERT_EQ(unlink((d / name).c_str()), 0) << name; }
// Changes fields in place. The span gives access to the bytes but cannot change their number, so
// the file keeps its length and the checker gets past its length check to the field that was
// changed. Rows about the length use Cut instead.
void Config(const TempDir& d, const std::function<void(std::span<uint8_t>)>& change) {
  Bytes b = test::ReadAll(d / "CONFIG.SL2");
  change(b);
  ASSERT_TRUE(test::WriteAll(d / "CONFIG.SL2", b));
}
std::string Cfg(const char* line1, const char* line2, const char* line5) {
  return std::string(line1) + "\r\n" + line2 + "\r\n+++\r\nATH0\r\n" + line5 + "\r\n";
}

// exclude.cfg with a character 26 `distance` bytes from its end (the mark
// itself counted), one entry after it and then empty lines.
std::string MarkFromTheEnd(size_t distance) {
  // The mark and the entry with its line end take 1 + 9 = 10 bytes, the least this can give. Pairs
  // of "\r\n" then fill up: for 128 the loop runs from 10 to 128 exactly; for 127 it stops at 126,
  // since 128 would be too many. The literal is in two parts because a hex escape takes in every
  // hex digit that follows, and the entry's digits would become part of the mark.
  std::string tail =
      "\x1a"
      "5551234\r\n";
  while (tail.size() + 2 <= distance) tail += "\r\n";
  // Odd distances lack one byte after the pairs: 126 becomes 127, and 128 becomes 129. A carriage
  // return alone fills it, since the door ends a line there; a line feed alone would bring in the
  // complaint about Linux line ends.
  if (tail.size() < distance) tail += "\r";
  return "1\r\n" + tail;
}

// Every row gets a folder of its own and one run of the checker. To add a case, add a row: its
// piece of the report, its exit code and, if the sample's options suffice, an empty function. A
// new kind of condition, such as another user, also needs its place in the loop's order below.
TEST(CheckerTest, DamagedSetupsAreNamed) {
  // Shared by the rows where an attribute refuses the append and where the file's mode does: the
  // checker must describe both as the same error 5.
  const std::string kNoAppend =
      "problem: exclude.cfg cannot be opened for appending (error 5, access denied), and line 5 of telver.cfg has "
      "the door add each validated number to it: the door calls nobody back, telling each caller after the dial "
      "form that the Sysop must look at the door, and ends with \"Runtime error 5\"";
  const std::string kLogNoAppend =
      "problem: telver.log cannot be opened for appending (error 5, access denied): the door ends with \"Runtime "
      "error 5\" at its first log line, before its first screen";
  // This text and the next begin alike and part where it matters: whether the door's next append
  // writes over the mark or the mark stays for good. The rows at 127, 128 and 129 bytes use them
  // to hold the exact limit.
  const std::string kOverwritten =
      "on line 2: the door reads nothing after it, so the entry after it, \"5551234\", refuses nothing, and the "
      "door's next append writes over it. Remove the character 26.";
  const std::string kStays =
      "on line 2: the door reads nothing after it, so the entry after it, \"5551234\", refuses nothing, and the "
      "door validates nobody while it is there";
  // An empty function means that the sample's options, the attributes or the other user make the
  // case, or that the plain sample already shows it. Some numbers in the rows: 12 + 3 * 256 + 40 =
  // 820 bytes leave USER.SL2 its header, three whole records and 40 bytes of the fourth; 200 bytes
  // of NODES.SL2 are one record of 128 and 72 bytes over; user 9 lies past the sample's 4 records;
  // records of 219 bytes hold bytes 202 to 218, 17 of the 18 the door writes.
  const Damage cases[] = {
      // clang-format off
      {"no CONFIG.SL2", [](auto& d) { Remove(d, "CONFIG.SL2"); }, "CONFIG.SL2 is not found in the door's folder nor in RADEV (not set): the door shows \"Unable to open CONFIG.SL2 file...\" and ends with exit code 2", 1},
      {"CONFIG.SL2 a byte short", [](auto& d) { Cut(d, "CONFIG.SL2", 6857); }, "is 6857 bytes long, not 6858: the door says \"Version mismatch", 1},
      {"CONFIG.SL2 of version 199", [](auto& d) { Config(d, [](auto b) { util::Store16(b, cfg::version, 199); }); }, "is of version 199, older than 200", 1},
      {"data path without its slash",
       [](auto& d) { Config(d, [&](auto b) { util::StoreShortStr(b, cfg::dataPath, cfg::pathCapacity, d.path()); }); },
       "does not end in \"/\": the door opens", 1},
      {"no NODES.SL2", [](auto& d) { Remove(d, "NODES.SL2"); }, "NODES.SL2 is found neither as", 1},
      {"delay method 3", [](auto& d) { Config(d, [](auto b) { util::Store8(b, cfg::delayMethod, 3); }); }, "CONFIG.SL2 has delay method 3, which makes every wait of the door zero: the modem's escape gets no guard time, so calls are ended by dropping DTR (the modem needs &D2), and the dial does not wait for the callback, so no caller can be validated", 1},
      {"NODES.SL2 cut", [](auto& d) { Cut(d, "NODES.SL2", 200); }, "NODES.SL2 is cut: its 200 bytes are no whole number of 128-byte node records", 1},
      {"node beyond the node file", [](auto& d) { Config(d, [](auto b) { util::Store16(b, cfg::nodeNumber, 5); }); }, "this node, 5, has no record in", 1},
      {"no USER.SL2", [](auto& d) { Remove(d, "USER.SL2"); }, "USER.SL2 is missing", 1},
      {"USER.SL2 header cut", [](auto& d) { Cut(d, "USER.SL2", 7); }, "USER.SL2 is cut: 7 bytes, shorter than its 12-byte header", 1},
      {"USER.SL2 record cut", [](auto& d) { Cut(d, "USER.SL2", 12 + 3 * 256 + 40); }, "USER.SL2 is cut: its last record holds 40 of 256 bytes", 1},
      {"caller past the user file", [](auto&) {}, "the caller on line, user 9, has no whole record", 1, {"--user", "9"}},
      {"no ALIAS.SL2", [](auto& d) { Remove(d, "ALIAS.SL2"); }, "ALIAS.SL2 is missing", 1},
      {"ALIAS.SL2 cut", [](auto& d) { Cut(d, "ALIAS.SL2", 100); }, "ALIAS.SL2 is cut: 100 bytes, where the door reads 268", 1},
      {"no telver.cfg", [](auto& d) { Remove(d, "telver.cfg"); }, "telver.cfg cannot be read (error 2, file not found): the door logs the caller's arrival and ends with \"Runtime error 2\"", 1},
      {"telver.cfg of four lines", [](auto& d) { Put(d, "telver.cfg", "A\r\nATDT\r\n+++\r\nATH0\r\n"); }, "telver.cfg has 4 lines, not five", 1},
      {"telver.cfg by a Linux editor", [](auto& d) { Put(d, "telver.cfg", "A\nATDT\n+++\nATH0\nTRUE\n"); }, "telver.cfg has lines that end in a line feed alone", 1},
      {"preset M", [](auto& d) { Put(d, "telver.cfg", Cfg("M", "ATDT", "TRUE")); }, "warning: telver.cfg line 1 \"M\" names no preset (a letter from A to L, or Z for none): the door verifies the caller's number and raises no access", 0},
      {"preset Y", [](auto& d) { Put(d, "telver.cfg", Cfg("y", "ATDT", "TRUE")); }, "warning: telver.cfg line 1 \"y\" names no preset", 0},
      {"preset Z and a blank", [](auto& d) { Put(d, "telver.cfg", Cfg("Z ", "ATDT", "TRUE")); }, "warning: telver.cfg line 1 \"Z \" names no preset", 0},
      {"preset digit", [](auto& d) { Put(d, "telver.cfg", Cfg("1", "ATDT", "TRUE")); }, "warning: telver.cfg line 1 \"1\" names no preset", 0},
      {"dial prefix cut", [](auto& d) { Put(d, "telver.cfg", Cfg("A", "ATDT,,,,*70", "TRUE")); }, "line 2, the dial prefix, is 11 characters long: the door uses only its first 10, \"ATDT,,,,*7\"", 1},
      {"line 5 YES", [](auto& d) { Put(d, "telver.cfg", Cfg("A", "ATDT", "YES")); }, "telver.cfg line 5 \"YES\" does not switch the exclusion append on", 1},
      {"line 5 TRUE.", [](auto& d) { Put(d, "telver.cfg", Cfg("A", "ATDT", "TRUE.")); }, "telver.cfg line 5 \"TRUE.\" does not switch", 1},
      {"no exclude.cfg", [](auto& d) { Remove(d, "exclude.cfg"); }, "exclude.cfg cannot be read (error 2, file not found): the door ends with \"Runtime error 2\" once the caller has chosen the dial form", 1},
      {"exclude.cfg by a Linux editor", [](auto& d) { Put(d, "exclude.cfg", "1\n5551234\n"); }, "exclude.cfg has lines that end in a line feed alone (as a Linux editor writes them); the door ends a line only at a carriage return, so it reads as one line and excludes nothing", 1},
      {"exclusion with a blank", [](auto& d) { Put(d, "exclude.cfg", "1\r\n5551234 \r\n"); }, "exclude.cfg line 2 \"5551234 \" holds more than digits: it never matches", 1},
      {"entries after a character 26", [](auto& d) { Put(d, "exclude.cfg", "1\r\n\x1a" "5551234\r\n3456789\r\n"); }, "exclude.cfg has a character 26 (an end-of-file mark) on line 2: the door reads nothing after it, so the 2 entries after it (the first \"5551234\") refuse nothing, and the door's next append writes over them. Remove the character 26.", 1},
      {"entries long after a character 26",
       [](auto& d) {
         // Twenty different entries, 5551210 to 5551229, at 9 bytes each make 180 bytes. With the
         // mark and its line end that puts the mark 183 bytes from the end, beyond the 128 within
         // which an append cuts it away.
         std::string many;
         for (int i = 0; i < 20; ++i) many += "55512" + std::to_string(10 + i) + "\r\n";
         Put(d, "exclude.cfg", "1\x1a\r\n" + many);
       },
       "on line 1: the door reads nothing after it, so the 20 entries after it (the first \"5551210\") refuse nothing, and the door validates nobody while it is there: a number it appended would land after the mark, where no check reads it. Remove the character 26.", 1},
      {"entries long after a character 26, no append",
       [](auto& d) {
         std::string many;
         for (int i = 0; i < 20; ++i) many += "55512" + std::to_string(10 + i) + "\r\n";
         Put(d, "exclude.cfg", "1\x1a\r\n" + many);
         Put(d, "telver.cfg", Cfg("A", "ATDT", "FALSE"));
       },
       "on line 1: the door reads nothing after it, so the 20 entries after it (the first \"5551210\") refuse nothing. Remove the character 26.", 1},
      {"empty lines long after a character 26",
       [](auto& d) {
         // Seventy empty lines are 140 bytes, so the mark stands 141 bytes from the end. No entry
         // is lost behind it, yet an appended number would be, so this is still a problem and not
         // a note.
         std::string blank;
         for (int i = 0; i < 70; ++i) blank += "\r\n";
         Put(d, "exclude.cfg", "1\r\n\x1a" + blank);
       },
       "on line 2: the door reads nothing after it, so nothing after it counts, and the door validates nobody while it is there", 1},
      {"one entry after a character 26", [](auto& d) { Put(d, "exclude.cfg", "1\r\n5551234\x1a" "3456789"); }, "on line 2: the door reads nothing after it, so the entry after it, \"3456789\", refuses nothing, and the door's next append writes over it. Remove the character 26.", 1},
      {"intro.txt by a Linux editor", [](auto& d) { Put(d, "intro.txt", "Welcome\nto the BBS\n"); }, "intro.txt has lines that end in a line feed alone", 1},
      {"telver.log a folder", [](auto& d) { ASSERT_EQ(mkdir((d / "telver.log").c_str(), 0755), 0); }, "telver.log is a folder", 1},
      {"telver.log a device", [](auto& d) { ASSERT_EQ(symlink("/dev/null", (d / "telver.log").c_str()), 0); }, "the door writes its lines to it all the same", 0},
      // What the door appends to: exclude.cfg once a caller has given the
      // password (line 5 TRUE), telver.log at its first line.
      {"exclude.cfg immutable", [](auto&) {}, kNoAppend, 1, {}, false, {{"exclude.cfg", FS_IMMUTABLE_FL}}},
      {"exclude.cfg read-only", [](auto& d) { ASSERT_EQ(chmod((d / "exclude.cfg").c_str(), 0444), 0); }, kNoAppend, 1, {}, true},
      {"exclude.cfg immutable, no append",
       [](auto& d) { Put(d, "telver.cfg", Cfg("A", "ATDT", "FALSE")); }, "validated numbers are not added to exclude.cfg", 0, {}, false, {{"exclude.cfg", FS_IMMUTABLE_FL}}},
      {"exclude.cfg a folder",
       [](auto& d) {
         // The sample's own file has to go first, since mkdir fails on a name that is taken.
         Remove(d, "exclude.cfg");
         ASSERT_EQ(mkdir((d / "exclude.cfg").c_str(), 0755), 0);
       },
       "problem: exclude.cfg is a folder, not a file: the door ends with \"Runtime error 5\" once the caller has chosen the dial form", 1},
      {"exclude.cfg a pipe",
       [](auto& d) {
         // A pipe is the harshest of these: opening one for reading waits until somebody opens it
         // for writing, and here nobody does. The checker has to learn the file's kind before it
         // opens it, or this row would hang.
         Remove(d, "exclude.cfg");
         ASSERT_EQ(mkfifo((d / "exclude.cfg").c_str(), 0644), 0);
       },
       "problem: exclude.cfg is not a plain file (a device, a pipe or a socket): the door ends with \"Runtime error 5\" once the caller has chosen the dial form", 1},
      {"no telver.log, folder immutable", [](auto&) {}, "problem: telver.log is not there and cannot be made in the door's folder (error 5, access denied): the door ends with \"Runtime error 5\" at its first log line, before its first screen", 1, {}, false, {{".", FS_IMMUTABLE_FL}}},
      {"no telver.log, folder read-only", [](auto& d) { ASSERT_EQ(chmod(d.path().c_str(), 0555), 0); }, "problem: telver.log is not there and cannot be made in the door's folder (error 5, access denied)", 1, {}, true},
      {"telver.log immutable", [](auto& d) { Put(d, "telver.log", ""); }, kLogNoAppend, 1, {}, false, {{"telver.log", FS_IMMUTABLE_FL}}},
      {"telver.log read-only",
       [](auto& d) {
         // The sample has no log, so one is made first; without it this row would test the making
         // of a log, as the rows with a closed folder do. Its mode counts because the check does
         // not run as root.
         Put(d, "telver.log", "");
         ASSERT_EQ(chmod((d / "telver.log").c_str(), 0444), 0);
       },
       kLogNoAppend, 1, {}, true},
      {"telver.log append-only", [](auto& d) { Put(d, "telver.log", ""); }, "telver.log: 0 bytes; each run appends its lines", 0, {}, false, {{"telver.log", FS_APPEND_FL}}},
      {"a check as the sysop's own user", [](auto&) {}, "the door's first run creates it", 0, {}, true},
      // The access block and the time left, bytes 202 to 219 of a record.
      {"records too short for the access", [](auto&) {}, "USER.SL2 has records of 100 bytes, too short for the access the door raises: it writes the access block and the time left at bytes 202 to 219 of a record, so a validated caller is told of the upgrade while the record keeps none of it", 1, {"--record-size", "100"}},
      {"records a byte short", [](auto&) {}, "USER.SL2 has records of 219 bytes, too short for the access the door raises: it writes the access block and the time left at bytes 202 to 219 of a record, so a validated caller is told of the upgrade while the record keeps only 17 of those 18 bytes", 1, {"--record-size", "219"}},
      {"records just long enough", [](auto&) {}, "4 records of 220 bytes", 0, {"--record-size", "220"}},
      // The door's append cuts a mark within the last 128 bytes, with what
      // follows it; one further back stays.
      {"a mark 127 bytes from the end", [](auto& d) { Put(d, "exclude.cfg", MarkFromTheEnd(127)); }, kOverwritten, 1},
      {"a mark 128 bytes from the end", [](auto& d) { Put(d, "exclude.cfg", MarkFromTheEnd(128)); }, kOverwritten, 1},
      {"a mark 129 bytes from the end", [](auto& d) { Put(d, "exclude.cfg", MarkFromTheEnd(129)); }, kStays, 1},
      {"a list of 18 MB after a mark",
       [](auto& d) {
         // 4 bytes and 2,000,001 entries of 9 bytes make 18,000,013, just within the space
         // reserved. The report must give the exact count, so a checker that reads no more than
         // part of a long list fails here.
         std::string list = "1\r\n\x1a";
         list.reserve(18'000'020);
         for (int i = 0; i < 2'000'001; ++i) list += "5551234\r\n";
         Put(d, "exclude.cfg", list);
       },
       "on line 2: the door reads nothing after it, so the 2000001 entries after it (the first \"5551234\") refuse nothing, and the door validates nobody while it is there", 1},
      // What is allowed, and said.
      {"no display files",
       [](auto& d) {
         // All four go at once, and the report must still end without a problem. The message
         // looked for is validate.txt's.
         for (const char* n : {"intro.txt", "callnote.txt", "validate.txt", "header.rip"}) Remove(d, n);
       },
       "note: validate.txt is not there (error 2): the door shows its built-in summary of the new access; this is allowed", 0},
      {"preset z", [](auto& d) { Put(d, "telver.cfg", Cfg("z", "ATDT", "false")); }, "note: telver.cfg line 1 \"z\" gives no preset: a validated caller's number is verified, the record is left as it is, and the built-in summary's words still speak of an upgrade, so a validate.txt of your own suits it", 0},
      {"preset b, true between blanks", [](auto& d) { Put(d, "telver.cfg", Cfg("b", "ATDP", "  True ")); }, "a validated caller gets preset B: lasts 60 days", 0},
      {"area code", [](auto&) {}, "line 6, the board's area code: \"012\": dial forms 2 and 3 are offered only for numbers in area code 012, and each validated number is listed whole, 1, the area code and the seven digits, which refuses that line in every dial form", 0},
      {"no area code", [](auto& d) { Put(d, "telver.cfg", Cfg("A", "ATDT", "TRUE")); }, "note: telver.cfg has no line 6, the board's own area code (three digits); it is recommended: without it one line the caller controls can validate three users through the three dial forms, and an area code never dialled (forms 2 and 3 leave it out) is recorded as verified", 0},
      {"area code of four digits", [](auto& d) { Put(d, "telver.cfg", Cfg("A", "ATDT", "TRUE") + "0123\r\n"); }, "problem: telver.cfg line 6 \"0123\" is no area code (three digits): the door takes the file as five lines; without it one line", 1},
      {"area code with a letter", [](auto& d) { Put(d, "telver.cfg", Cfg("A", "ATDT", "TRUE") + "01O\r\n"); }, "telver.cfg line 6 \"01O\" is no area code", 1},
      {"no line 7", [](auto&) {}, "no line 7, the minutes a silent caller is given: a caller who types nothing at a prompt for 5 minutes is ended as a lost carrier ends the run", 0},
      {"line 7 of one minute", [](auto& d) { Put(d, "telver.cfg", Cfg("A", "ATDT", "TRUE") + "012\r\n 1 \r\n"); }, "line 7, the minutes a silent caller is given: \" 1 \": a caller who types nothing at a prompt for 1 minute is ended", 0},
      {"line 7 of no limit", [](auto& d) { Put(d, "telver.cfg", Cfg("A", "ATDT", "TRUE") + "012\r\n0\r\n"); }, "note: telver.cfg line 7 \"0\": no limit: a caller who types nothing at a prompt holds the node until the carrier drops", 0},
      {"line 7 no number", [](auto& d) { Put(d, "telver.cfg", Cfg("A", "ATDT", "TRUE") + "012\r\n5 min\r\n"); }, "problem: telver.cfg line 7 \"5 min\" is no number of minutes (up to four digits): the door takes 5 minutes", 1},
      {"area code between blanks", [](auto& d) { Put(d, "telver.cfg", Cfg("A", "ATDT", "TRUE") + " 555 \r\n"); }, "line 6, the board's area code: \"555\"", 0},
      {"exclusions", [](auto& d) { Put(d, "exclude.cfg", "1\r\n\r\n5551234\r\n"); }, "2 entries; each refuses every number that begins with it; one of a line's own numbers (1 and ten digits, or ten digits, or 1 and seven or seven in area code 012) refuses that line in every dial form and no other", 0},
      {"exclusions without the area code", [](auto& d) { Put(d, "telver.cfg", Cfg("A", "ATDT", "TRUE")); Put(d, "exclude.cfg", "0123456789\r\n"); }, "1 entry; each refuses every number that begins with it; one of a line's own numbers (1 and ten digits, or ten digits) refuses that line and no other", 0},
      {"twelve digits", [](auto& d) { Put(d, "exclude.cfg", "1\r\n101234567890\r\n"); }, "problem: exclude.cfg line 2 \"101234567890\" refuses nothing: the door dials 11 digits beginning with 1, 8 beginning with 1 or 7, and none of them begins with it", 1},
      {"eight digits not after a 1", [](auto& d) { Put(d, "exclude.cfg", "23456789\r\n"); }, "exclude.cfg line 1 \"23456789\" refuses nothing", 1},
      {"form 2 entry without the area code",
       [](auto& d) {
         Put(d, "telver.cfg", Cfg("A", "ATDT", "TRUE"));
         Put(d, "exclude.cfg", "13456789\r\n");
       },
       "warning: exclude.cfg line 1 \"13456789\" refuses the form-2 number 13456789 and every form-1 number that begins with it, such as 1-345-678-9xxx: lines of area code 345 too. Without line 6 of telver.cfg the door reads a local entry as the start of longer numbers; with the board's area code there, it names its own line only", 0},
      {"form 3 entry from 1 without the area code",
       [](auto& d) {
         // Seven digits beginning with 1 are a whole form-3 number, and also the start of longer
         // ones: 1345678 begins the eight digits of form 2 and, as 1-345-678, the eleven of form
         // 1.
         Put(d, "telver.cfg", Cfg("A", "ATDT", "TRUE"));
         Put(d, "exclude.cfg", "1345678\r\n");
       },
       "refuses the form-3 number 1345678 and every form-1 and form-2 number that begins with it, such as 1-345-678-xxxx", 0},
      {"a character 26 at the end", [](auto& d) { Put(d, "exclude.cfg", "1\r\n5551234\x1a\r\n\x1a"); }, "2 entries; each refuses every number that begins with it", 0},
      {"fewer node records than nodes", [](auto& d) { Cut(d, "NODES.SL2", 256); }, "2 records; the door adds zero records up to node 3", 0, {"--nodes", "3"}},
      {"comm port 0", [](auto&) {}, "note: CONFIG.SL2 names comm port 0: the door opens no port through the host's service, which serves the caller's line all the same, so the door still ends the first call and dials only once it has ended", 0, {"--port", "0"}},
      // clang-format on
  };
  // Attributes need a file system that keeps them; another user, root.
  TempDir probe;
  // Tries the flag on a folder made for it and takes it off again, since an immutable folder could
  // not be deleted. If setting it fails, as it does without the privilege or on a file system that
  // keeps no attributes, the second call is not made. The immutable flag stands for the
  // append-only one too.
  const bool attributes = test::SetAttribute(probe.path(), FS_IMMUTABLE_FL, true) &&
                          test::SetAttribute(probe.path(), FS_IMMUTABLE_FL, false);
  // Root is needed twice: to give the files away and to start the checker as somebody else.
  const bool users = geteuid() == 0;
  // The other user runs a copy of the checker, since the build may lie
  // where that user cannot go (a clone under /root).
  TempDir reachable;
  // Kept outside the folder under check, so that neither the snapshots nor the change of owner
  // touch it. It has to outlive the loop, as `reachable` does.
  const std::string checker = reachable / "telver-check";
  // The other user must be able to pass through this folder to reach the program in it.
  ASSERT_EQ(chmod(reachable.path().c_str(), 0755), 0);
  ASSERT_TRUE(test::WriteAll(checker, test::ReadAll(test::BinPath("telver-check"))));
  // The copy is made from the bytes alone, so the right to execute has to be given by hand.
  ASSERT_EQ(chmod(checker.c_str(), 0755), 0);
  // The order in the loop matters: make the sample, spoil it, give it away, set the attributes,
  // take the snapshot, run the check, and clear the attributes before anything is judged.
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    // A row that cannot run here is named on the output and passed over, and the others still run.
    // The test then passes, so a pass without root or without file attributes covers fewer rows
    // than the table holds.
    if ((!c.attributes.empty() && !attributes) || (c.asUser && !users)) {
      std::printf("skipped \"%s\": it needs %s\n", c.name,
                  c.asUser ? "root, to run the check as another user" : "a file system with file attributes");
      continue;
    }
    TempDir dir;
    ASSERT_EQ(test::MakeSample(dir.path(), c.sample).code, 0);
    c.apply(dir);
    // After the damage, so that files the row has just made change hands too, and before the
    // attributes, since an immutable file refuses a new owner, even from root.
    if (c.asUser) GiveToUser(dir.path());
    // The name "." gives the door's folder itself. This comes last of the changes: a row that
    // wrote to the file after the flag was set would be refused.
    for (const auto& [name, flag] : c.attributes) ASSERT_TRUE(test::SetAttribute(dir / name, flag, true)) << name;
    // Taken after the damage, so that a difference later can come only from the check. It reads as
    // the test's own user, whom the modes set for the other user do not stop.
    auto before = Snapshot(dir.path());
    test::Launch l;
    l.argv = {c.asUser ? checker : test::BinPath("telver-check"), dir.path()};
    if (c.asUser) l.uid = kUnprivileged;
    Result r = test::Run(l);
    // Cleared before the results are judged, as the folder could not be deleted with the flag on.
    // EXPECT and not ASSERT, so that one failure does not leave the remaining flags set.
    for (const auto& [name, flag] : c.attributes) EXPECT_TRUE(test::SetAttribute(dir / name, flag, false)) << name;
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_THAT(r.output, HasSubstr(c.message));
    // A clean report has one fixed closing line. With problems the number before " found." is left
    // open, since one damage may bring more than one problem; the exit code above tells the two
    // apart.
    EXPECT_THAT(r.output, HasSubstr(c.code == 0 ? "No problems found." : " found."));
    EXPECT_EQ(Snapshot(dir.path()), before) << "the checker only reads";
  }
}

// The modem, named by --modem or by HOSTCOMM as the host will set it, asked
// at the speed of CONFIG.SL2's speed code. A pseudo-terminal has no modem
// lines, so the door never dials there: a problem, said as the door says it.
TEST(CheckerTest, AsksTheModem) {
  TempDir dir;
  ASSERT_EQ(test::MakeSample(dir.path(), {}).code, 0);
  test::ScriptedModem modem(test::Script{});
  ASSERT_GE(modem.Port(), 0);
  const std::string& device = modem.Device();
  // By argument and by environment, the same modem must give the same report, word for word.
  // HOSTCOMM carries the "serial:" prefix while --modem takes the bare device.
  for (const auto& [args, env] : std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
           {{"--modem", device, dir.path()}, {}}, {{dir.path()}, {"HOSTCOMM=serial:" + device}}}) {
    Result r = Check(args, env);
    EXPECT_EQ(r.code, 1) << r.output;
    // One long piece, so the lines must follow one another in just this order. The missing modem
    // lines are a problem but do not end the questions: the modem is still asked. S12 counts
    // fiftieths of a second, so 25 reads as 0.50 s.
    EXPECT_THAT(r.output, HasSubstr("The modem:\n  the modem's port: " + device +
                                    " at 2400 bit/s, the speed of speed code 5 in CONFIG.SL2\n"
                                    "problem: " +
                                    device +
                                    " has no modem lines: callbacks cannot be verified on it; the door never "
                                    "dials there. Use a port and cable that carry DCD and DTR\n"
                                    "  AT: OK\n"
                                    "  escape guard time: S12=25, 0.50 s"));
    EXPECT_THAT(r.output, HasSubstr("1 problem found."));
  }
  // Two commands for each of the two runs and nothing else: the checker only asks, and neither
  // resets the modem nor dials.
  EXPECT_EQ(modem.Commands(), std::vector<std::string>({"AT", "ATS12?", "AT", "ATS12?"}));

  // Another program holds the port: one line, and the modem hears nothing.
  ASSERT_EQ(flock(modem.Port(), LOCK_EX | LOCK_NB), 0);
  // The lock is held through the test's own descriptor of the port, so the checker, which opens
  // the device anew, meets it as another program's.
  Result busy = Check({"--modem", device, dir.path()});
  EXPECT_EQ(busy.code, 1) << busy.output;
  EXPECT_THAT(busy.output, HasSubstr("problem: --modem names \"" + device + "\": the device is in use"));
  // Still the four of the two runs before: the checker must find the port in use before it writes
  // anything to it.
  EXPECT_EQ(modem.Commands().size(), 4u);

  // A device that cannot be opened is a problem with HOSTCOMM too, and the message names the
  // variable, so the sysop knows which setting to mend.
  Result r = Check({dir.path()}, {"HOSTCOMM=serial:/nonexistent/ttyS9"});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_THAT(r.output, HasSubstr("HOSTCOMM names \"/nonexistent/ttyS9\": cannot open the device"));
  // A descriptor number means something only in the process that holds it, so the checker cannot
  // ask that modem. It says so in a note and the setup still counts as clean.
  r = Check({dir.path()}, {"HOSTCOMM=fd:5"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("note: HOSTCOMM=fd:5 hands the door a port the host keeps open, which the checker "
                                  "cannot reach: ask its modem with --modem DEVICE"));
  // The simulated telnet line has no modem device to ask, so the whole section about the modem
  // must be absent and not merely empty.
  r = Check({dir.path()}, {"HOSTCOMM=telnet:127.0.0.1:0,guard=1000"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_THAT(r.output, Not(HasSubstr("The modem:")));
  // The sysop's try-out at the keyboard: said, but no problem.
  r = Check({dir.path()}, {"HOSTCOMM=console"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("warning: HOSTCOMM=console makes the local terminal the caller's line: a "
                                  "validation there proves no callback"));
}

// The modem behind a serial server, named by --modem or by HOSTCOMM: asked
// as a local one, in the report's own order; the server's port is set back
// to the speed it had.
TEST(CheckerTest, AsksTheModemBehindASerialServer) {
  // Before anything is made: without the Python library the simulated serial server cannot run,
  // and the test is reported as skipped.
  if (!test::HavePySerial()) GTEST_SKIP() << "python3-serial (Debian's) is needed";
  TempDir dir;
  ASSERT_EQ(test::MakeSample(dir.path(), {}).code, 0);
  test::Rfc2217Modem server;
  ASSERT_TRUE(server.Start({"--modem", "hayes"}));
  // Unlike a local device, the server has one spelling for both uses: the same text follows
  // --modem and HOSTCOMM=.
  const std::string where = server.HostComm();
  for (const auto& [args, env] : std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
           {{"--modem", where, dir.path()}, {}}, {{dir.path()}, {"HOSTCOMM=" + where}}}) {
    Result r = Check(args, env);
    // Clean here, where the pseudo-terminal above was not: this server passes on the modem lines,
    // so carrier and DTR can be tried as well.
    EXPECT_EQ(r.code, 0) << r.output;
    // The piece runs to the closing line, which shows that the modem's section comes last and that
    // no problem stands between. Its DTR line means that the checker really drops DTR for half a
    // second, so it must not be pointed at a modem with a call on it.
    EXPECT_THAT(r.output, HasSubstr("The modem:\n  the modem's port: " + where +
                                    " at 2400 bit/s, the speed of speed code 5 in CONFIG.SL2\n"
                                    "  AT: OK\n"
                                    "  escape guard time: S12=25, 0.50 s, within the door's wait after its escape "
                                    "(about 0.55 s)\n"
                                    "  DCD is down with no call: it follows the carrier\n"
                                    "  after DTR was dropped for half a second the modem still answers AT: OK\n"
                                    "No problems found.\n"));
    // The next run, and the reading of the events below, wait until the server has seen this
    // connection end; the speed it puts back belongs to that ending.
    ASSERT_TRUE(server.WaitFor("disconnected")) << server.Events();
  }
  const std::string& events = server.Events();
  // Counts whole lines, with a line feed on both sides, so that a longer number does not match.
  // Two such lines in a row share the line feed between them, so the search goes on one character
  // further and not past the whole match.
  size_t putBack = 0;
  for (size_t at = events.find("\nbaud 9600\n"); at != std::string::npos; at = events.find("\nbaud 9600\n", at + 1))
    ++putBack;
  // Once for each run: the check works at 2400 bit/s and must leave the port at the 9600 it found.
  EXPECT_EQ(putBack, 2u) << events;
}

// With several nodes it tries the header lock every node takes in turn.
TEST(CheckerTest, HeaderLockOfSeveralNodes) {
  TempDir dir;
  Result made = test::MakeSample(dir.path(), {"--nodes", "2"});
  ASSERT_EQ(made.code, 0);
  // First with the lock free, so that the note further down can be put down to the lock taken in
  // between.
  Result unlocked = Check({dir.path()});
  EXPECT_EQ(unlocked.code, 0) << unlocked.output;
  EXPECT_THAT(unlocked.output, HasSubstr("the header lock of USER.SL2 can be taken"));

  // Open for writing as well, since a write lock is refused on a descriptor that can only read.
  int fd = open((dir / "USER.SL2").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // The braces set every field to zero: the lock starts at byte 0, and l_pid must be 0 for this
  // kind of lock, or the call fails. The length of 12 covers the header of USER.SL2 and leaves the
  // records free.
  struct flock held {};
  held.l_type = F_WRLCK;
  held.l_whence = SEEK_SET;
  held.l_len = 12;
  // The lock belongs to the open file, not to the process, and lasts until the descriptor is
  // closed below. The call does not wait: if the lock cannot be had, it fails at once and so does
  // the test.
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &held), 0);
  // Runs while the lock is held, so it must come back with its answer and not wait for the lock,
  // which is released only after it has ended.
  Result busy = Check({dir.path()});
  close(fd);
  // A held lock gives a note and exit code 0: another node may hold it for a moment in normal
  // running.
  EXPECT_EQ(busy.code, 0) << busy.output;
  EXPECT_THAT(busy.output, HasSubstr("note: another program holds the header lock of"));
}

// Holds the two kinds of failure apart: exit code 1 for a setup with something wrong in it, 2 for
// a command line the checker cannot use.
TEST(CheckerTest, CommandLine) {
  TempDir dir;
  // One character more than the 60 the door uses, so the shortest name that must be reported.
  std::string longName = std::string(61, 'c');
  ASSERT_EQ(test::MakeSample(dir.path()).code, 0);
  Result tooLong = Check({dir.path(), longName});
  EXPECT_EQ(tooLong.code, 1);
  EXPECT_THAT(tooLong.output, HasSubstr("is 61 characters long; the door uses only its first 60"));
  Result noFolder = Check({dir / "missing"});
  EXPECT_EQ(noFolder.code, 1);
  EXPECT_THAT(noFolder.output, HasSubstr("cannot enter the door's folder"));
  // Nothing at all, an option that does not exist, one folder more than the two allowed, and
  // --modem with its device but no door's folder after it.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{}, {"-x"}, {"a", "b", "c"}, {"--modem", "/dev/ttyS0"}}) {
    Result r = Check(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_THAT(r.output, HasSubstr("usage: telver-check [--modem DEVICE|rfc2217:HOST:PORT] DOORDIR [CONFIGDIR]"));
  }
}

}  // namespace
