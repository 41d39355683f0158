// The carrier dropping at every service call of a validated telver run,
// of one whose number another node validates while the caller types the
// password, so that the check made again before the upgrade refuses it, of
// one whose record another node's header lock keeps from being written,
// and of runs whose first call the escape does not end: one that HangUp
// ends (the carrier dropping during the wait for it to fall) and one that
// nothing ends, which the door refuses to dial over. Each run ends through
// QuitDoor with exit code 0; it hangs the modem up and logs the failed
// validation exactly when the dial had begun and the upgrade had not been
// written; USER.SL2 is either as it was or upgraded, and no lock is left on
// its header.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "tests/bbsdata/fixtures.h"
#include "tests/support/file_faults.h"
#include "tests/support/whole_run.h"

namespace {

using sweep::Bytes;

constexpr int kShards = 8;

// The undisturbed run's service calls, as the sweep's runs see them until
// the carrier drops.
struct Reference {
  std::string calls;        // one letter per service call, see sweep::CallLetter
  size_t dialBegins = 0;    // number of the dial's first call, PurgeOutput
  size_t upgradeAfter = 0;  // service calls made before USER.SL2 was written
};

// Another node's validation of the caller's number, 012-345-6789 in form 1.
constexpr char kListedMeanwhile[] = "10123456789\r\n";
// Left on the local console when it happened.
constexpr char kListedMark[] = "[listed by another node]\n";

sweep::Outcome RunTelver(const sweep::Sample& sample, size_t dropAt, bool listed, sweep::FirstCall firstCall,
                         bool held = false) {
  sweep::SharedText sent(1 << 20), calls(8 << 20), files(1 << 20);
  sample.Restore();
  sweep::Outcome out;
  out.exitCode = sweep::RunInChild(sample.Path(), [&] {
    sweep::Caller caller;
    caller.dropAt = dropAt;
    if (listed) {
      caller.atPassword = [&] {
        sweep::WriteAll(sample.File("exclude.cfg"), kListedMeanwhile);
        (void)!::write(1, kListedMark, sizeof kListedMark - 1);
      };
    }
    if (held) caller.atPassword = [&] { sweep::HoldHeaderFromNowOn(sample.File("USER.SL2")); };
    caller.firstCall = firstCall;
    sweep::TelverInProcess(sample.Path(), caller, sent, calls, [&] { sweep::FileOps::Install(files); });
  });
  out.sent = sent.Text();
  out.calls = calls.Text();
  out.files = files.Text();
  out.console = sweep::ReadText(sample.File("console.txt"));
  return out;
}

std::string Differences(const Bytes& got, const Bytes& want) {
  std::string out;
  if (got.size() != want.size()) out += " sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    if (got[i] != want[i])
      out += " @" + std::to_string(i) + ":" + std::to_string(got[i]) + "/" + std::to_string(want[i]);
  }
  return out;
}

using sweep::Count;

// The caller's terminal: each has its own menus, with their own key loops.
struct Terminal {
  const char* name;
  std::vector<std::string> options;
};
const Terminal kTerminals[] = {
    {"Plain", {}},
    {"Ansi", {"--ansi", "1"}},
    {"Rip", {"--ansi", "1", "--rip", "1"}},
};

class CarrierSweepTest : public ::testing::TestWithParam<std::tuple<int, int, bool>> {
 protected:
  const Terminal& Term() const { return kTerminals[std::get<0>(GetParam())]; }
  int Shard() const { return std::get<1>(GetParam()); }
  bool Listed() const { return std::get<2>(GetParam()); }
};

constexpr char kCannotHangUp[] = "The BBS could not hang up this call and so cannot call you back;";

// Sweeps shard `shard` of the calls of the run that `firstCall` makes, with
// the caller's number listed by another node meanwhile when `listed`, or
// USER.SL2's header held by another node from the password prompt on when
// `held` (the number listed for the upgrade is then taken back).
void SweepCalls(const Terminal& term, int shard, sweep::FirstCall firstCall, bool listed, bool held = false) {
  sweep::Sample sample(term.options);
  ASSERT_TRUE(sample.ok());
  platform::sys::ScopedTable clock(test::FastClock());
  const auto started = std::chrono::steady_clock::now();
  const bool refused = firstCall == sweep::FirstCall::Stays;

  sweep::Outcome whole = RunTelver(sample, 0, listed, firstCall, held);
  ASSERT_EQ(whole.exitCode, 0) << whole.console;
  const std::string wholeLog = sweep::ReadText(sample.File("telver.log"));
  Reference ref;
  ref.calls = whole.calls;
  ref.dialBegins = ref.calls.find('o') + 1;
  ref.upgradeAfter = SIZE_MAX;
  for (const sweep::FileOp& op : sweep::FileOps::Parse(whole.files)) {
    if (op.file == "USER.SL2" && op.op == sweep::Op::Write) ref.upgradeAfter = op.serviceCalls;
  }
  ASSERT_GT(ref.dialBegins, 0u);
  if (refused || listed || held) {
    ASSERT_NE(wholeLog.find("JANE ROE FAILED VALIDATION at 0123456789"), std::string::npos) << wholeLog;
    ASSERT_EQ(ref.upgradeAfter, SIZE_MAX) << "written although refused";
  } else {
    ASSERT_NE(wholeLog.find("JANE ROE VALIDATED at 012-345-6789"), std::string::npos) << wholeLog;
    ASSERT_GT(ref.upgradeAfter, ref.dialBegins);
  }
  if (refused) {
    ASSERT_NE(whole.sent.find(kCannotHangUp), std::string::npos) << test::Spelled(whole.sent);
    ASSERT_EQ(whole.sent.find("ATDT"), std::string::npos) << test::Spelled(whole.sent);
  }
  // The hang-up before the dial, when the escape does not end the call.
  const size_t hangUpAt = ref.calls.find('H', ref.dialBegins);
  if (firstCall != sweep::FirstCall::ByEscape) {
    ASSERT_NE(hangUpAt, std::string::npos);
  }

  const std::string original = sample.Pristine("USER.SL2");
  const Bytes upgraded = sweep::Applied(original, sweep::ReadAll(sample.File("CONFIG.SL2")), 1, 1, "012-345-6789");
  const size_t total = ref.calls.size();
  // A run that differs from the plain validated one only from the dial on
  // (the first call that the escape does not end, the number listed while
  // the caller types the password) is that run, call for call, while the
  // carrier is lost before the dial: the plain sweep of its terminal covers
  // those drops already.
  const bool sameBeforeTheDial = listed || held || firstCall != sweep::FirstCall::ByEscape;
  size_t runs = 0;
  for (size_t k = 1 + static_cast<size_t>(shard); k <= total; k += kShards) {
    SCOPED_TRACE("carrier drops at call " + std::to_string(k) + " of " + std::to_string(total));
    // The first look at the carrier from call k on is where the door sees
    // the loss; none left means the run goes to its end.
    size_t seen = ref.calls.find('?', k - 1);
    seen = seen == std::string::npos ? SIZE_MAX : seen + 1;
    const bool dialBegun = seen > ref.dialBegins;
    if (sameBeforeTheDial && !dialBegun) continue;
    const bool written = ref.upgradeAfter != SIZE_MAX && seen > ref.upgradeAfter;
    const bool failed = dialBegun && !written;

    sweep::Outcome out = RunTelver(sample, k, listed, firstCall, held);
    ++runs;
    ASSERT_EQ(out.exitCode, 0) << out.console;
    // The held header's refusal is the one report a run may make.
    EXPECT_TRUE(out.console.find("Error") == std::string::npos ||
                (held && out.console.find("LOCK Error 33 on file") != std::string::npos))
        << out.console;
    EXPECT_EQ(Count(out.sent, "+++ATH0\r\n"), dialBegun ? 2u : 0u) << test::Spelled(out.sent);
    if (dialBegun) {
      // QuitDoor's strings, then HangUp, ClosePort, HangUp, and nothing after.
      EXPECT_TRUE(out.sent.ends_with("+++ATH0\r\n")) << test::Spelled(out.sent);
      EXPECT_TRUE(out.calls.ends_with("sssssssssHCH")) << out.calls.substr(out.calls.size() - 20);
    } else {
      EXPECT_EQ(out.calls.find('H'), std::string::npos);
    }
    // A carrier lost while the door waits after its hang-up is a call that
    // ended: the door dials. One that still stands then is never dialled
    // over.
    if (refused && seen != SIZE_MAX && seen - 1 > hangUpAt) {
      // The wait ends with its last look; the sentence's first character
      // comes after a look of its own.
      const size_t waitEnd = ref.calls.rfind('?', ref.calls.find('s', hangUpAt) - 1);
      EXPECT_EQ(out.sent.find("ATDT") != std::string::npos, seen - 1 < waitEnd) << test::Spelled(out.sent);
    }

    std::vector<std::string> expectedLog = {"JANE ROE entered TELVER"};
    if (written) expectedLog.push_back("JANE ROE VALIDATED at 012-345-6789");
    if (failed) expectedLog.push_back("JANE ROE FAILED VALIDATION at 0123456789");
    std::vector<std::string> log;
    for (const std::string& line : sweep::WholeLines(sweep::ReadText(sample.File("telver.log"))))
      log.push_back(sweep::LogMessage(line));
    EXPECT_EQ(log, expectedLog);

    const Bytes user = sweep::ReadAll(sample.File("USER.SL2"));
    EXPECT_TRUE(user == (written ? upgraded : Bytes(original.begin(), original.end())))
        << (written ? "not upgraded" : "changed")
        << Differences(user, written ? upgraded : Bytes(original.begin(), original.end()));
    // Form 3 in the sample's own area code: as dialled, and whole.
    // The other node's line is there once the caller got to type the
    // password; nothing of this run's is ever added to it.
    const bool otherListed = out.console.find(kListedMark) != std::string::npos;
    EXPECT_EQ(sweep::ReadText(sample.File("exclude.cfg")), written       ? "10123456789\r\n"
                                                           : otherListed ? kListedMeanwhile
                                                                         : "");
    if (listed && seen == SIZE_MAX) {
      EXPECT_NE(out.sent.find("validate another user,"), std::string::npos) << test::Spelled(out.sent);
    }
    if (held && seen == SIZE_MAX) {
      EXPECT_NE(out.sent.find("your access could not be updated"), std::string::npos) << test::Spelled(out.sent);
    }
    for (const char* name : {"ALIAS.SL2", "NODES.SL2"})
      EXPECT_EQ(sweep::ReadText(sample.File(name)), sample.Pristine(name)) << name;
    EXPECT_TRUE(bbstest::HeaderRangeFree(sample.File("USER.SL2")));
    if (::testing::Test::HasFailure()) break;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%s%s, shard %d: %zu of %zu calls swept in %.2f s\n", term.name,
              listed ? ", listed meanwhile"
              : held ? ", record refused"
                     : "",
              shard, runs, total, seconds);
}

TEST_P(CarrierSweepTest, EveryCallOfAValidatedRun) {
  SweepCalls(Term(), Shard(), sweep::FirstCall::ByEscape, Listed());
}

// The record refused at the write-back, on the plain terminal: wherever the
// carrier drops, the number listed for the upgrade does not stay.
class CarrierSweepTakenBackTest : public ::testing::TestWithParam<int> {};

TEST_P(CarrierSweepTakenBackTest, EveryCallOfARunWhoseRecordIsRefused) {
  SweepCalls(kTerminals[0], GetParam(), sweep::FirstCall::ByEscape, false, true);
}

INSTANTIATE_TEST_SUITE_P(Shards, CarrierSweepTakenBackTest, ::testing::Range(0, kShards));

// The first call that the escape does not end, on the plain terminal: the
// screens are the same as above, the dial is not.
class CarrierSweepFirstCallTest : public ::testing::TestWithParam<std::tuple<sweep::FirstCall, int>> {};

TEST_P(CarrierSweepFirstCallTest, EveryCallOfARunWhoseEscapeFails) {
  SweepCalls(kTerminals[0], std::get<1>(GetParam()), std::get<0>(GetParam()), false);
}

INSTANTIATE_TEST_SUITE_P(Shards, CarrierSweepFirstCallTest,
                         ::testing::Combine(::testing::Values(sweep::FirstCall::ByHangUp, sweep::FirstCall::Stays),
                                            ::testing::Range(0, kShards)),
                         [](const auto& row) {
                           return std::string(std::get<0>(row.param) == sweep::FirstCall::ByHangUp ? "HungUp"
                                                                                                   : "NotEnded") +
                                  "_" + std::to_string(std::get<1>(row.param));
                         });

INSTANTIATE_TEST_SUITE_P(Shards, CarrierSweepTest,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kTerminals))),
                                            ::testing::Range(0, kShards), ::testing::Bool()),
                         [](const auto& row) {
                           return std::string(kTerminals[std::get<0>(row.param)].name) + "_" +
                                  std::to_string(std::get<1>(row.param)) +
                                  (std::get<2>(row.param) ? "_ListedMeanwhile" : "");
                         });

}  // namespace
