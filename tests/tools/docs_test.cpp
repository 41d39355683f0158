// The pages a sysop and a contributor read: every relative link of
// README.md, CONTRIBUTING.md and docs/*.md names a file that exists, and a
// heading of it when the link names one, and no manual page's template;
// every manual page under man/, as the build fills it in, renders without a
// warning and within 80 columns, and its plain-text copy beside it, which
// the links lead to, is what it renders to now.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using test::Result;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path kSource = TELVER_SOURCE_DIR;

std::string Text(const fs::path& path) {
  std::vector<uint8_t> bytes = test::ReadAll(path.string());
  return std::string(bytes.begin(), bytes.end());
}

// The two front pages are listed whether or not they exist; the link test asserts that each listed
// page does. The iterator does not descend, so a guide in a subfolder of docs/ is not read.
std::vector<fs::path> Docs() {
  std::vector<fs::path> docs = {kSource / "README.md", kSource / "CONTRIBUTING.md"};
  std::vector<fs::path> guides;
  for (const fs::directory_entry& e : fs::directory_iterator(kSource / "docs"))
    if (e.path().extension() == ".md") guides.push_back(e.path());
  // A directory is listed in no set order; sorting makes failures come in the same order on each
  // run.
  std::sort(guides.begin(), guides.end());
  docs.insert(docs.end(), guides.begin(), guides.end());
  return docs;
}

// The anchor the repository's web page gives a heading: small letters,
// blanks as dashes, and nothing but letters, digits, dashes and underscores.
std::string Anchor(std::string_view heading) {
  std::string anchor;
  for (char c : heading) {
    // Plain ASCII ranges keep the result independent of the locale. A byte that fits no branch is
    // dropped, which includes the bytes of UTF-8 letters.
    if (c >= 'A' && c <= 'Z') {
      anchor += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      anchor += c;
    } else if (c == ' ') {
      // Each blank gives its own dash, with no folding: "a & b" becomes "a--b".
      anchor += '-';
    }
  }
  return anchor;
}

// The line counts from 1, and the target still carries its "#heading" part but not the quoted
// title.
struct Link {
  int line;
  std::string target;
};

// Headings and links outside fenced code blocks.
struct Page {
  // As a set, it folds headings with the same text into one anchor.
  std::set<std::string> anchors;
  std::vector<Link> links;
};

Page Read(const std::string& markdown) {
  // The match starts at the closing bracket, so images count as links too. Group 1 ends at a blank
  // or parenthesis, which leaves out an optional title: (docs/b.png "title") gives docs/b.png.
  // Matching goes line by line, so a link broken between its bracket and its target is not found.
  static const std::regex kLink(R"(\]\(([^)\s]+)(\s+"[^"]*")?\))");
  Page page;
  std::istringstream lines(markdown);
  bool fenced = false;
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    // Counted before the fence check, so fenced lines count too and the numbers agree with the
    // file's own.
    ++number;
    // Only a fence at the very start of a line toggles; one with a language name after it does so
    // as well.
    if (line.starts_with("```")) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    if (line.starts_with("#")) {
      size_t text = line.find_first_not_of('#');
      // For "## The part" the first search stops at 2, the blank, and the second at 3, so the
      // anchor is made from "The part". A line of nothing but # signs adds no anchor.
      if (text != std::string::npos) page.anchors.insert(Anchor(line.substr(line.find_first_not_of(" #", text))));
    }
    for (std::sregex_iterator m(line.begin(), line.end(), kLink), end; m != end; ++m)
      page.links.push_back({number, (*m)[1].str()});
  }
  return page;
}

TEST(DocsTest, AnchorsAndLinksAreReadAsTheWebPageReadsThem) {
  EXPECT_EQ(Anchor("One line validates one user"), "one-line-validates-one-user");
  EXPECT_EQ(Anchor("The host's records"), "the-hosts-records");
  EXPECT_EQ(Anchor("telver.log and exclude.cfg"), "telverlog-and-excludecfg");
  Page page = Read(
      "# Top\n"
      "See [a](a.md), ![b](docs/b.png \"title\") and [c](c.md#the-part).\n"
      "```\n"
      "[not a link](inside-a-fence.md)\n"
      "```\n"
      "## The part\n");
  EXPECT_EQ(page.anchors, (std::set<std::string>{"top", "the-part"}));
  ASSERT_EQ(page.links.size(), 3u);
  EXPECT_EQ(page.links[0].target, "a.md");
  EXPECT_EQ(page.links[1].target, "docs/b.png");
  EXPECT_EQ(page.links[2].target, "c.md#the-part");
  EXPECT_EQ(page.links[2].line, 2);
}

TEST(DocsTest, EveryRelativeLinkNamesAFileThatExists) {
  std::vector<fs::path> docs = Docs();
  ASSERT_GE(docs.size(), 3u) << "README.md, CONTRIBUTING.md and the guides in docs/";
  size_t links = 0;
  for (const fs::path& doc : docs) {
    SCOPED_TRACE(doc.string());
    ASSERT_TRUE(fs::exists(doc));
    Page page = Read(Text(doc));
    // Web and mail links are counted here as well, though the loop below skips them.
    links += page.links.size();
    for (const Link& link : page.links) {
      const std::string& target = link.target;
      if (target.find("://") != std::string::npos || target.starts_with("mailto:")) continue;
      std::string where = doc.filename().string() + ":" + std::to_string(link.line) + ": " + target;
      size_t hash = target.find('#');
      // Without a # the position is npos and the whole target is the file. "c.md#the-part" gives
      // "c.md", and "#the-part" gives an empty name, which means the page itself.
      std::string file = target.substr(0, hash);
      // Links resolve against the folder of the page that holds them, not the top of the source
      // tree.
      fs::path path = file.empty() ? doc : doc.parent_path() / file;
      if (!fs::exists(path)) {
        ADD_FAILURE() << where << " names no file";
        continue;
      }
      EXPECT_NE(path.extension(), ".in") << where << ": a template is no page to read; link its rendered copy, "
                                         << path.stem().string() << ".txt";
      if (hash == std::string::npos) continue;
      EXPECT_EQ(path.extension(), ".md") << where << ": only a Markdown page has headings to link to";
      std::string anchor = target.substr(hash + 1);
      // The part after the # is compared as written, so a capital letter in it fails even where
      // the heading has one.
      EXPECT_EQ(Read(Text(path)).anchors.count(anchor), 1u) << where << " names no heading of " << path;
    }
  }
  EXPECT_GE(links, 20u) << "the front page alone has more: the links are not being found";
}

// Columns of a rendered line: UTF-8 continuation bytes take none.
size_t Columns(const std::string& line) {
  // The mask keeps a byte's top two bits, 10 in a continuation byte. "é" is C3 A9: C3 is counted
  // and A9 is not, one column. A double-width character would also count as one.
  return static_cast<size_t>(std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

TEST(DocsTest, EveryManualPageRendersWithoutWarningsWithinEightyColumns) {
  if (access("/usr/bin/man", X_OK) != 0)
    GTEST_SKIP() << "man is not installed (Debian's man-db; scripts/test as root installs it)";
  std::string bin = TELVER_BIN_DIR;
  // The pages lie beside the programs' folder: for build/bin this is build/man.
  fs::path built = fs::path(bin).parent_path() / "man";
  int pages = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(kSource / "man")) {
    // The templates drive the loop, so the .txt copies and the render script in the same folder
    // are passed over.
    if (e.path().extension() != ".in") continue;
    ++pages;
    std::string name = e.path().stem().string();  // telver.5
    SCOPED_TRACE(name);
    fs::path page = built / name;
    ASSERT_TRUE(fs::exists(page)) << "the build fills in every page of man/";
    test::Launch l;
    l.argv = {"/usr/bin/man", "--warnings", "-l", page.string()};
    // The width is fixed and cat stands in for a pager, so the output depends on no terminal; the
    // UTF-8 locale suits how Columns counts.
    l.env = {"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat", "LANG=C.UTF-8"};
    Result r = test::Run(l);
    EXPECT_EQ(r.code, 0) << r.output;
    // troff's own warnings ("troff:<stdin>:12: warning: ..."); a page may
    // speak of warnings itself.
    EXPECT_THAT(r.output, Not(HasSubstr(": warning")));
    // Split at the last dot: "telver.5" gives title "telver" and section "5", so the page must
    // show "TELVER(5)" and "telver - ".
    std::string title = name.substr(0, name.rfind('.'));
    std::string section = name.substr(name.rfind('.') + 1);
    std::string heading = title;
    std::transform(heading.begin(), heading.end(), heading.begin(), [](char c) { return std::toupper(c); });
    EXPECT_THAT(r.output, HasSubstr(heading + "(" + section + ")")) << "the page's section is its file's";
    EXPECT_THAT(r.output, HasSubstr(title + " - ")) << "a NAME line that whatis reads";
    EXPECT_THAT(r.output, HasSubstr("telver " TELVER_VERSION));
    std::istringstream lines(r.output);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      EXPECT_LE(Columns(line), 80u) << "line " << number << ": " << line;
    }
  }
  // Keeps the test from passing when the loop finds no templates.
  EXPECT_GE(pages, 6);
}

// The pages as the repository shows them: man/NAME.txt beside each
// template is what man/render makes of the build's page now.
TEST(DocsTest, EveryRenderedCopyIsInStepWithItsPage) {
  if (access("/usr/bin/man", X_OK) != 0)
    GTEST_SKIP() << "man is not installed (Debian's man-db; scripts/test as root installs it)";
  std::string bin = TELVER_BIN_DIR;
  TempDir fresh;
  test::Launch l;
  // The script gets the build folder and a scratch folder; the fresh copies are read from the
  // latter and compared with those in the source tree.
  l.argv = {(kSource / "man/render").string(), fs::path(bin).parent_path().string(), fresh.path()};
  Result r = test::Run(l);
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output, "") << "man's warnings";
  // Both sets hold .txt names, telver.5.in entering as telver.5.txt, so one comparison shows a
  // missing copy as well as a leftover one.
  std::set<std::string> templates, copies;
  for (const fs::directory_entry& e : fs::directory_iterator(kSource / "man")) {
    if (e.path().extension() == ".in") templates.insert(e.path().stem().string() + ".txt");
    if (e.path().extension() == ".txt") copies.insert(e.path().filename().string());
  }
  EXPECT_EQ(copies, templates) << "a copy for each page, and none for a page that is gone";
  for (const std::string& copy : templates) {
    // Comparing inside EXPECT_TRUE keeps a failure to the short message instead of printing both
    // pages whole.
    EXPECT_TRUE(Text(kSource / "man" / copy) == Text(fs::path(fresh.path()) / copy))
        << "man/" << copy << " is out of step with its page: run scripts/build, then man/render";
  }
}

}  // namespace
