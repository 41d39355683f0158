// One line that the caller controls, tried for several users of one
// board in turn: which dial forms validate, which the list refuses, and
// exclude.cfg after them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/callback_fixture.h"

namespace {

using namespace e2etest;

// One caller's whole run on a shared data folder: who calls (user number
// and password), the number typed at Edit # (empty: the record's number
// confirmed), the dial form's key, and what comes of it.
enum class Outcome { Validated, Refused, NotOffered, ListNeedsTheSysop };

struct LineRun {
  int user;
  const char* password;
  const char* typed;
  char form;
  Outcome outcome;
  const char* logged;  // the run's last log line, or nullptr for none after the arrival
};

struct LineTable {
  const char* name;
  const char* areaCode;  // "none": a five-line telver.cfg
  std::vector<LineRun> runs;
  std::string excluded;     // exclude.cfg afterwards
  std::string listed = "";  // exclude.cfg before the first run
};

void PrintTo(const LineTable& row, std::ostream* os) { *os << row.name; }

class OneLineTest : public CallbackRun, public ::testing::WithParamInterface<LineTable> {
 protected:
  // One run with its own session, through to its end; returns the bytes
  // the caller received.
  std::string RunOnce(const LineRun& r) {
    Bytes config = Config();
    util::Store32(config, bbsdata::cfg::userNumber, static_cast<uint32_t>(r.user));
    dir.Write("CONFIG.SL2", AsText(config));
    TelverSession s;
    size_t seen = 0;
    auto expect = [&](const std::string& text) {
      EXPECT_TRUE(s.caller.WaitFor(text, 30000, seen)) << "waiting for:\n"
                                                       << text << "\ngot:\n"
                                                       << s.caller.Received().substr(seen);
      size_t at = s.caller.Received().find(text, seen);
      if (at != std::string::npos) seen = at + text.size();
    };
    const std::vector<std::string> env = FastClockEnv();
    EXPECT_FALSE(env.empty()) << "libfaketime (Debian package libfaketime) is needed";
    EXPECT_TRUE(s.Start(dir.Path(), {}, kFastLine, env));
    EXPECT_TRUE(s.ConnectCaller()) << s.door.Output();
    expect("Press [RETURN]");
    s.caller.Type("\r");
    expect("(C)ontinue, (E)dit #, (Q)uit: ");
    if (*r.typed != '\0') {
      s.caller.Type("e");
      expect("Enter Phone # (###-###-####): ");
      s.caller.Type(std::string(r.typed) + "\r");
      expect("(C)ontinue, (E)dit #, (Q)uit: ");
    }
    s.caller.Type("c");
    expect("Choose (1");
    s.caller.Type(std::string(1, r.form));
    switch (r.outcome) {
      case Outcome::Validated:
      case Outcome::ListNeedsTheSysop:
        expect(kCallNoteMenu);
        s.caller.Type("c");
        expect(kPrompt);
        s.caller.Type(std::string(r.password) + "\r");
        break;
      case Outcome::Refused:
        expect("has been excluded from TELVER's");
        expect("Press [RETURN]");
        s.caller.Type("\r");
        break;
      case Outcome::NotOffered:
        // The key does nothing; the caller gives up and hangs up.
        expect("): ");
        s.caller.Close();
        break;
    }
    EXPECT_EQ(s.door.Wait(), 0) << s.door.Output();
    s.caller.WaitClosed();
    return s.caller.Received();
  }
};

// The caller controls one line, reachable in all three dial forms, and
// tries it for several users of one board.
TEST_P(OneLineTest, ValidatesOneUser) {
  const LineTable& t = GetParam();
  Make({"--users", "5", "--nodes", "2", "--area-code", t.areaCode});
  dir.Write("exclude.cfg", t.listed);
  for (const LineRun& r : t.runs) {
    SCOPED_TRACE("user " + std::to_string(r.user) + " typing " + r.typed + " form " + r.form);
    const Bytes before = Users();
    const std::vector<std::string> logBefore = LogMessages(dir);
    const std::string received = RunOnce(r);
    const Bytes after = Users();
    const size_t at = RecordStart(before, r.user);
    const bool raised = !std::equal(before.begin() + static_cast<long>(at),
                                    before.begin() + static_cast<long>(at + 256),
                                    after.begin() + static_cast<long>(at));
    EXPECT_EQ(raised, r.outcome == Outcome::Validated);
    std::vector<std::string> log = LogMessages(dir);
    std::vector<std::string> added(log.begin() + static_cast<long>(std::min(log.size(), logBefore.size() + 1)),
                                   log.end());
    EXPECT_EQ(added, r.logged == nullptr ? std::vector<std::string>{} : std::vector<std::string>{r.logged});
    if (r.outcome == Outcome::Refused || r.outcome == Outcome::NotOffered) {
      EXPECT_EQ(received.find("ATDT"), std::string::npos) << "dialled";
    }
    if (r.outcome == Outcome::ListNeedsTheSysop) {
      EXPECT_NE(received.find(kListNeedsTheSysop), std::string::npos) << received;
    }
    if (r.outcome == Outcome::NotOffered) {
      EXPECT_NE(received.find("  (2) and (3) reach only our own area code, 012, so this number needs (1)."
                              "\r\n\r\nChoose (1): "),
                std::string::npos)
          << received;
    }
    if (std::string_view(t.areaCode) == "none") {
      // Five lines: the dial forms as they have always been shown.
      EXPECT_NE(received.find("\r\n\r\nChoose (1-3): "), std::string::npos);
      EXPECT_EQ(received.find("area code"), std::string::npos);
    }
  }
  EXPECT_EQ(dir.Read("exclude.cfg"), t.excluded);
}

const char kJane[] = "JANE ROE VALIDATED at 012-345-6789";

// An end-of-file mark more than 128 bytes before the end, with the entries
// an old tool appended after it: the door never reads them, and its own
// appends would land there too.
std::string MarkBeforeTheEnd() {
  std::string list = "1900\r\n\x1a";
  for (int i = 10; i < 26; ++i) list += "55500" + std::to_string(i) + "\r\n";
  return list;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Runs, OneLineTest,
    ::testing::Values(
        // One line, three users: with the area code only the first.
        LineTable{"ThreeFormsWithTheAreaCode", "012",
                  {{1, "SECRET", "", '1', Outcome::Validated, kJane},
                   {2, "LETMEIN", "0123456789", '3', Outcome::Refused, nullptr},
                   {3, "BLUEBIRD", "0123456789", '2', Outcome::Refused, nullptr}},
                  "10123456789\r\n"},
        // Without it, the three forms are three numbers to the list.
        LineTable{"ThreeFormsWithoutTheAreaCode", "none",
                  {{1, "SECRET", "", '1', Outcome::Validated, kJane},
                   {2, "LETMEIN", "0123456789", '3', Outcome::Validated, "JOHN DOE VALIDATED at 012-345-6789"},
                   {3, "BLUEBIRD", "0123456789", '2', Outcome::Validated, "RITA NODE VALIDATED at 012-345-6789"}},
                  "10123456789\r\n3456789\r\n13456789\r\n"},
        // A local form first: its whole number goes on the list.
        LineTable{"LocalFormFirst", "012",
                  {{1, "SECRET", "", '3', Outcome::Validated, kJane},
                   {2, "LETMEIN", "0123456789", '1', Outcome::Refused, nullptr},
                   {5, "PASS5", "0123456789", '2', Outcome::Refused, nullptr}},
                  "10123456789\r\n"},
        // Another area code cannot be dialled by the local forms, so it is
        // never recorded as verified through them; form 1 dials it whole.
        LineTable{"AreaCodeLie", "012",
                  {{2, "LETMEIN", "5553456789", '3', Outcome::NotOffered, nullptr},
                   {2, "LETMEIN", "5553456789", '2', Outcome::NotOffered, nullptr},
                   {2, "LETMEIN", "5553456789", '1', Outcome::Validated, "JOHN DOE VALIDATED at 555-345-6789"}},
                  "15553456789\r\n"},
        // A line of another area, validated whole, does not refuse the
        // board's own line with the same seven digits.
        LineTable{"SameSevenDigitsElsewhere", "012",
                  {{3, "BLUEBIRD", "5553456789", '1', Outcome::Validated, "RITA NODE VALIDATED at 555-345-6789"},
                   {1, "SECRET", "", '3', Outcome::Validated, kJane},
                   {5, "PASS5", "5553456789", '1', Outcome::Refused, nullptr}},
                  "15553456789\r\n10123456789\r\n"},
        // Entries made before the area code was set: the local forms of the
        // board's own line stand for its whole number too.
        LineTable{"LocalEntryStandsForTheWholeLine", "012",
                  {{1, "SECRET", "", '1', Outcome::Refused, nullptr},
                   {2, "LETMEIN", "0123456789", '2', Outcome::Refused, nullptr},
                   {3, "BLUEBIRD", "0123456789", '3', Outcome::Refused, nullptr}},
                  "3456789\r\n", "3456789\r\n"},
        LineTable{"LongDistanceLocalEntryStandsForTheWholeLine", "012",
                  {{1, "SECRET", "", '1', Outcome::Refused, nullptr},
                   {2, "LETMEIN", "0123456789", '3', Outcome::Refused, nullptr},
                   {3, "BLUEBIRD", "0123456789", '2', Outcome::Refused, nullptr}},
                  "13456789\r\n", "13456789\r\n"},
        // Another area's seven digits: the entry is the board's own line's.
        LineTable{"LocalEntryIsNoOtherAreasLine", "012",
                  {{2, "LETMEIN", "5553456789", '1', Outcome::Validated, "JOHN DOE VALIDATED at 555-345-6789"}},
                  "3456789\r\n15553456789\r\n", "3456789\r\n"},
        // A form-2 validation lists the whole number alone: the line of
        // another area code whose form 1 begins with its form 2 still
        // validates.
        LineTable{"FormTwoListsTheWholeNumberAlone", "012",
                  {{1, "SECRET", "", '2', Outcome::Validated, kJane},
                   {2, "LETMEIN", "3456789012", '1', Outcome::Validated, "JOHN DOE VALIDATED at 345-678-9012"},
                   {3, "BLUEBIRD", "0123456789", '3', Outcome::Refused, nullptr}},
                  "10123456789\r\n13456789012\r\n"},
        // A form-2 entry an earlier run listed names its own line only.
        LineTable{"ListedFormTwoEntryRefusesItsLineOnly", "012",
                  {{2, "LETMEIN", "3456789012", '1', Outcome::Validated, "JOHN DOE VALIDATED at 345-678-9012"},
                   {1, "SECRET", "", '1', Outcome::Refused, nullptr}},
                  "13456789\r\n13456789012\r\n", "13456789\r\n"},
        // Ten digits, as people write a number, stand for 1 and the ten.
        LineTable{"TenDigitEntryWithoutTheAreaCode", "none",
                  {{1, "SECRET", "", '1', Outcome::Refused, nullptr}},
                  "0123456789\r\n", "0123456789\r\n"},
        LineTable{"TenDigitEntryRefusesEveryForm", "012",
                  {{1, "SECRET", "", '1', Outcome::Refused, nullptr},
                   {2, "LETMEIN", "0123456789", '2', Outcome::Refused, nullptr},
                   {3, "BLUEBIRD", "0123456789", '3', Outcome::Refused, nullptr}},
                  "0123456789\r\n", "0123456789\r\n"},
        // A list the door cannot append to where it reads: nobody validates
        // on it, and nothing is written to it, until the sysop mends it.
        LineTable{"MarkBeforeTheLastBytes", "012",
                  {{1, "SECRET", "", '1', Outcome::ListNeedsTheSysop, kJaneFailed},
                   {2, "LETMEIN", "0123456789", '1', Outcome::ListNeedsTheSysop, "JOHN DOE FAILED VALIDATION at 0123456789"},
                   {3, "BLUEBIRD", "0123456789", '1', Outcome::ListNeedsTheSysop,
                    "RITA NODE FAILED VALIDATION at 0123456789"}},
                  MarkBeforeTheEnd(), MarkBeforeTheEnd()}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

}  // namespace
