// A fault at every file operation of a whole telver run and of a whole
// telreset run, one run per operation and kind of fault. The outcome each
// run must have is worked out from the programs' rules for the step the
// operation belongs to: record reads and writes retry errors 5 and 33 and
// end with their report and exit code 2 otherwise; header locks retry
// every error but 1, 6 and 36 and go on without the lock; text files end
// the run through the fatal I/O exit with the error number; display files
// that do not open are skipped. An end once telver's dial began leaves
// the FAILED VALIDATION line (the VALIDATED one when the record was found
// written), tells the caller, and takes the listed number back while
// nothing was written to the record. Afterwards USER.SL2 is as it was or
// as the run meant to write it, its header is free, and telver.log and
// exclude.cfg hold whole lines, each one the run meant to write: a line
// whose write was cut short is taken back. A flush fails only as a disk
// does (an I/O error, no room), and as the write before it would. The
// telver runs are swept three times: validated; refused because the first
// call did not end at the dial; and refused at the write-back, which takes
// the number listed just before back.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "platform/files.h"
#include "tests/bbsdata/fixtures.h"
#include "tests/support/file_faults.h"
#include "tests/support/whole_run.h"

namespace {

using sweep::Bytes;
using sweep::Op;

struct FaultKind {
  const char* name;
  int err;
  bool persistent;
  int shortBytes;  // FileFault::kHalf: a short write
  bool onlyWrites;
  bool onlyOpens;
  bool onlyLocks = false;
};

const FaultKind kFaults[] = {
    {"error 5 that clears", EACCES, false, -1, false, false},
    {"error 33 that clears", EAGAIN, false, -1, false, false},
    {"error 5 that persists", EACCES, true, -1, false, false},
    {"EIO", EIO, false, -1, false, false},
    {"ENOSPC", ENOSPC, false, -1, true, false},
    {"a short write", 0, false, sweep::FileFault::kHalf, true, false},
    {"a missing file", ENOENT, false, -1, false, true},
    {"no locks left (ENOLCK)", ENOLCK, false, -1, false, false, true},
    {"no byte-range locks (EOPNOTSUPP)", EOPNOTSUPP, false, -1, false, false, true},
};

bool Applies(const FaultKind& f, Op op) {
  // A flush fails as the disk does: an I/O error, or no room for what it
  // was to write.
  if (op == Op::Flush) return f.err == EIO || (f.err == ENOSPC && f.shortBytes == -1);
  if (f.onlyWrites) return op == Op::Write;
  if (f.onlyOpens) return op == Op::Open || op == Op::PathStat;
  if (f.onlyLocks) return op == Op::Lock || op == Op::Unlock;
  return true;
}

// What the operation does for the program: the parts of one open (the
// open, the look at the file's kind and the two status-flag calls), or
// the call itself.
enum class Kind { Open, PathStat, Size, Seek, Read, Write, Lock, Unlock, Close, Truncate, Flush };

struct Site {
  std::string step;  // the program step the operation belongs to
  Kind kind;
  std::string file;
  bool forWrite = false;  // a seek: the next operation on the file writes
};

// The steps of a run by the files it works on, in the order the programs
// take them; a file opened twice gets a step for each open.
std::vector<Site> Label(const std::vector<sweep::FileOp>& ops) {
  std::vector<Site> out;
  std::map<std::string, int> opens;
  std::map<std::string, int> openParts;  // ops of an open still to come
  // USER.SL2: the open and its header read end with the first release;
  // the caller's record is read next; the write-back begins with a lock.
  bool userUnlocked = false, rewriting = false;
  bool recheckClosed = false, firstLineWritten = false, cutBack = false;
  std::string logStep;  // the folder's flush belongs to the log line's
  for (const sweep::FileOp& op : ops) {
    Site s{"", Kind::Seek, op.file};
    bool partOfOpen = openParts[op.file] > 0 && (op.op == Op::Stat || op.op == Op::Flags);
    if (partOfOpen) --openParts[op.file];
    switch (op.op) {
      case Op::Open:
        s.kind = Kind::Open;
        ++opens[op.file];
        openParts[op.file] = 3;
        break;
      case Op::PathStat: s.kind = Kind::PathStat; break;
      case Op::Stat: s.kind = partOfOpen ? Kind::Open : Kind::Size; break;
      case Op::Flags: s.kind = Kind::Open; break;
      case Op::Seek: s.kind = Kind::Seek; break;
      case Op::Read: s.kind = Kind::Read; break;
      case Op::Write: s.kind = Kind::Write; break;
      case Op::Lock: s.kind = Kind::Lock; break;
      case Op::Unlock: s.kind = Kind::Unlock; break;
      case Op::Close: s.kind = Kind::Close; break;
      case Op::Truncate: s.kind = Kind::Truncate; break;
      case Op::Flush: s.kind = Kind::Flush; break;
    }
    const std::string& f = op.file;
    if (s.kind == Kind::Close && (f == "CONFIG.SL2" || f == "NODES.SL2" || f == "USER.SL2" || f == "ALIAS.SL2")) {
      s.step = "closing";
    } else if (f == "CONFIG.SL2") {
      s.step = "config";
    } else if (f == "NODES.SL2") {
      s.step = "nodes";
    } else if (f == "ALIAS.SL2") {
      s.step = "alias";
    } else if (f == "USER.SL2") {
      if (userUnlocked && op.op == Op::Lock) rewriting = true;
      s.step = !userUnlocked ? "user-open" : !rewriting ? "read-user" : "rewrite";
      if (op.op == Op::Unlock) userUnlocked = true;
    } else if (f == "telver.log") {
      // The look whether it is there comes before its open; the look
      // before the call note, whether it takes the run's last line, opens
      // it alone.
      const int n = opens[f] + (op.op == Op::PathStat ? 1 : 0);
      s.step = logStep = n == 1 ? "log-arrival" : n == 2 ? "log-look" : "log-validated";
    } else if (f == "<dir>") {
      s.step = logStep;
    } else if (f == "exclude.cfg") {
      // The check; the claim's append descriptor and its held lock; the
      // check made again under it; then the append on the claim's
      // descriptor, its first line and the rest with the flush; after the
      // write-back, the claim's close, or the take-back of its entry.
      if (opens[f] == 1) {
        s.step = "exclusion-check";
      } else if (opens[f] == 2) {
        s.step = "exclusion-look";
      } else if (opens[f] == 3) {
        s.step = "exclusion-claim";
      } else if (!recheckClosed) {
        s.step = "exclusion-recheck";
        if (op.op == Op::Close) recheckClosed = true;
      } else if (rewriting) {
        if (op.op == Op::Truncate) cutBack = true;
        s.step = cutBack ? "take-back" : "exclusion-end";
      } else {
        // The line's look at the file's end comes before its write; its
        // flush after it.
        s.step = !firstLineWritten ? "exclusion-append" : "exclusion-flush";
        if (op.op == Op::Write) firstLineWritten = true;
      }
    } else if (f == "telver.cfg") {
      s.step = "door-config";
    } else if (f == "validate.txt") {
      s.step = "validate";
    } else {
      s.step = "display";
    }
    out.push_back(s);
  }
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].kind != Kind::Seek) continue;
    for (size_t j = i + 1; j < out.size(); ++j) {
      if (ops[j].file != ops[i].file) continue;
      out[i].forWrite = out[j].kind == Kind::Write;
      break;
    }
  }
  return out;
}

// The DOS error the platform reports for the fault at this operation.
int DosCode(const FaultKind& f, const Site& s, bool textOutput) {
  if (f.shortBytes != -1) return 101;
  switch (f.err) {
    case EACCES: return s.kind == Kind::Lock || s.kind == Kind::Unlock ? 33 : 5;
    case EAGAIN: return 33;
    case ENOSPC: return 101;
    case ENOENT: return 2;
    case ENOLCK: return 36;
    case EOPNOTSUPP: return 1;
    case EIO:
      if (s.kind == Kind::Read) return 30;
      if (s.kind == Kind::Write || s.kind == Kind::Truncate || s.kind == Kind::Flush) return 29;
      if (s.kind == Kind::Close && textOutput) return 29;
      return 31;
    default: return -1;
  }
}

struct Expected {
  int exitCode = 0;
  bool written = true;                 // the record as the run meant to write it
  std::vector<std::string> log;        // messages of telver.log
  std::vector<std::string> exclusion;  // lines of exclude.cfg
  std::string console;                 // a line the local console must show
  std::string caller;                  // a text the caller must have been sent
};

class IoFaultSweepTest : public ::testing::TestWithParam<int> {
 protected:
  const FaultKind& Fault() const { return kFaults[GetParam()]; }
};

// What the outcomes common to both programs look like in each.
struct Program {
  bool telver;
  Expected normal;                          // the run as meant
  Expected configFailure;                   // a host file's open failed
  std::vector<std::string> lockFailureLog;  // the write-back's lock refused
  std::vector<std::string> emptyRecordLog;  // the header of USER.SL2 not read at open
  bool refused = false;                     // the first call does not end: nothing is dialled or written
  // Another node holds USER.SL2's header from the password prompt on: the
  // record cannot be written and the number listed is taken back.
  bool headerHeld = false;
  std::vector<std::string> listedAtRewrite;  // exclude.cfg while the record is written
};

const std::string kArrival = "JANE ROE entered TELVER";
const std::string kValidated = "JANE ROE VALIDATED at 012-345-6789";
const std::string kFailed = "JANE ROE FAILED VALIDATION at 0123456789";
const std::string kConfigError = "ERROR - Unable to open CONFIG.SL2 file...";
// Form 3 of a number in the sample's own area code: listed whole.
const std::string kExcluded = "10123456789";
const std::string kLockRefusal = "Sorry, your access could not be updated just now; please call again later.";
// What the caller on line is told when the run ends by an error once the
// dial began: nothing was written to the record; its write had begun; it
// was written and flushed.
const std::string kErrorNotChanged = "Sorry, the BBS ran into an error, so your access has not been changed;";
const std::string kErrorNotFinished = "Sorry, the BBS ran into an error while it raised your access;";
const std::string kErrorRaised = "Your access has been raised, but the BBS then ran into an error;";

const Program kTelver{true,
                      {0, true, {kArrival, kValidated}, {kExcluded}, "", ""},
                      // The configuration message, then the read of a user
                      // file that is not open.
                      {2, false, {kConfigError}, {}, "READ Error 103 on file ", ""},
                      {kArrival, kFailed},
                      // The record is empty, its name too: the caller is told
                      // that the user file is busy, and the run ends before
                      // any dial.
                      {" entered TELVER"},
                      false,
                      false,
                      {kExcluded}};
// kTelver with the record refused at the write-back.
const Program kTelverTakenBack = [] {
  Program p = kTelver;
  p.normal = {0, false, {kArrival, kFailed}, {}, "", kLockRefusal};
  p.headerHeld = true;
  return p;
}();
const std::string kCannotHangUp = "The BBS could not hang up this call and so cannot call you back;";
const Program kTelverRefused{true,
                             {0, false, {kArrival, kFailed}, {}, "", kCannotHangUp},
                             {2, false, {kConfigError}, {}, "READ Error 103 on file ", ""},
                             {},
                             // An empty record ends the run before the dial.
                             {" entered TELVER"},
                             true,
                             false,
                             {}};
const Program kTelreset{false,
                        {0, true, {}, {}, "", ""},
                        {2, false, {}, {}, "TELRESET ERROR: Unable to open CONFIG.SL2", ""},
                        {},
                        {},  // an empty record has not expired
                        false,
                        false,
                        {}};

Expected ForRun(const Program& p, const FaultKind& f, const Site& s, const std::string& dir) {
  const bool clears = !f.persistent && (f.err == EACCES || f.err == EAGAIN);
  const bool textOutput = s.file == "telver.log" || s.file == "exclude.cfg";
  const int code = DosCode(f, s, textOutput && s.step != "exclusion-check" && s.step != "exclusion-recheck");
  const Expected& normal = p.normal;
  auto fatal = [&](bool written, std::vector<std::string> log, std::vector<std::string> exclusion) {
    return Expected{code, written, std::move(log), std::move(exclusion), "Runtime error " + std::to_string(code), ""};
  };
  // ReadBlock and WriteBlock: 5 and 33 are waited out, the rest reported.
  // A record's flush fails as its write would, once the bytes are written.
  auto block = [&](std::vector<std::string> log, std::vector<std::string> exclusion = {}) {
    if (clears && s.kind != Kind::Flush) return normal;
    std::string word = s.kind == Kind::Write || s.kind == Kind::Flush || s.forWrite ? "WRITE" : "READ";
    return Expected{2,
                    s.kind == Kind::Flush,
                    std::move(log),
                    std::move(exclusion),
                    word + " Error " + std::to_string(code) + " on file " + dir + "/" + s.file,
                    ""};
  };
  // telver ended by an error once its dial began: the number taken back
  // while nothing was written to the record, the FAILED line, and the
  // caller told; a record found written is logged as the validation.
  enum class Record { Untouched, Unknown, Done };
  auto ended = [&](int exitCode, std::string console, Record record, bool written = false) {
    switch (record) {
      case Record::Untouched: return Expected{exitCode, false, {kArrival, kFailed}, {}, console, kErrorNotChanged};
      case Record::Unknown:
        return Expected{exitCode, written, {kArrival, kFailed}, p.listedAtRewrite, console, kErrorNotFinished};
      case Record::Done: break;
    }
    return Expected{exitCode, true, {kArrival, kValidated}, p.listedAtRewrite, console, kErrorRaised};
  };
  const std::string runtimeError = "Runtime error " + std::to_string(code);
  Expected lockFailure{0, false, p.lockFailureLog, {}, "LOCK Error 33 on file " + dir + "/USER.SL2", ""};
  if (p.telver) lockFailure.caller = kLockRefusal;
  if (p.refused) lockFailure.caller = kCannotHangUp;
  const std::string step = s.step;

  if (step == "closing") return normal;  // close errors of the host's files are ignored
  if (s.kind == Kind::Lock || s.kind == Kind::Unlock) {
    // The claim's lock is polled while it is busy; held by another for
    // good, the validation is refused and nothing is written. A file
    // system without the lock leaves the check made again as the guard.
    if (step == "exclusion-claim" && f.persistent && (code == 5 || code == 33))
      return Expected{0, false, {kArrival, kFailed}, {}, "", kLockRefusal};
    // Without the list's lock the number cannot be taken back: it stays.
    if (step == "exclusion-claim" && p.headerHeld && code != 5 && code != 33) {
      Expected e = normal;
      e.exclusion = p.listedAtRewrite;
      return e;
    }
    if (s.file == "telver.log" || s.file == "exclude.cfg") return normal;  // the line goes out without the lock
    // Locks that the system cannot give at all end the run at once: at the
    // write-back's lock nothing is written yet, at its release the record
    // is on the disk.
    if (code == 36 || code == 1) {
      const std::string share = code == 36 ? "SHARE buffer overflow"
                                           : "Share not detected.  Load SHARE.EXE or equivalent.";
      const bool unlocked = s.kind == Kind::Unlock;
      if (step == "rewrite" && p.telver) return ended(2, share, unlocked ? Record::Done : Record::Untouched);
      return Expected{2, step == "rewrite" && unlocked, {}, {}, share, ""};
    }
    // The header lock and its release retry every such error 46 times; one
    // another node holds is refused either way.
    if (!f.persistent || s.file == "ALIAS.SL2" || (p.headerHeld && step == "rewrite")) return normal;
    if (step == "user-open" && s.kind == Kind::Lock) {
      Expected e = lockFailure;
      e.log = p.emptyRecordLog;
      if (p.telver) e.caller = "Sorry, the user file is busy just now; please call this door again in a moment.";
      return e;
    }
    if (step == "rewrite" && s.kind == Kind::Unlock) return normal;  // written; the close lets go
    // A release that failed at open keeps the file's locks failing; the
    // write-back's lock is refused, in a run that has one.
    return p.refused ? normal : lockFailure;
  }
  if (step == "config") {
    // Without a folder given (telreset), a CONFIG.SL2 not found is looked
    // for again through RADEV, which is unset here: the same file.
    if (s.kind == Kind::PathStat && !p.telver && !f.persistent) return normal;
    return s.kind == Kind::Open || s.kind == Kind::PathStat ? p.configFailure : fatal(false, {}, {});
  }
  if (step == "nodes") {
    // The node file is looked for in the data path, then beside CONFIG.SL2:
    // the same folder here, so only a fault that persists fails both.
    if (s.kind == Kind::Open) return f.persistent ? p.configFailure : normal;
    if (s.kind == Kind::Size) return fatal(false, {}, {});
    return block({});
  }
  if (step == "user-open") return s.kind == Kind::Open ? p.configFailure : block({});
  if (step == "alias") return s.kind == Kind::Open ? normal : block({});
  if (step == "read-user") return block({});
  if (step == "rewrite" && !p.telver) return block({});
  if (step == "rewrite") {
    // Nothing reaches the record before its write, which a failing seek
    // never makes; a flush that fails follows the bytes written.
    Expected e = block({});
    if (e.exitCode == 0) return e;
    const bool writing = s.kind == Kind::Write || s.kind == Kind::Flush;
    return ended(2, e.console, writing ? Record::Unknown : Record::Untouched, s.kind == Kind::Flush);
  }
  if (!p.telver) ADD_FAILURE() << "telreset has no step " << step;
  // A line is written before its flush, and its folder's flush: a failing
  // flush or close leaves it; a line cut short is taken back whole.
  auto logged = [&] { return s.kind == Kind::Close || s.kind == Kind::Flush || s.file == "<dir>"; };
  if (s.file == "<dir>" && s.kind == Kind::Close) return normal;  // the folder's flush is done
  // The log not seen there is only flushed with its folder.
  if (s.file == "telver.log" && s.kind == Kind::PathStat) return normal;
  if (step == "log-arrival")
    return fatal(false, logged() ? std::vector<std::string>{kArrival} : std::vector<std::string>{}, {});
  if (step == "door-config" || step == "exclusion-check") return fatal(false, {kArrival}, {});
  // The looks before the call note at the files the end appends to: one
  // that fails is a set-up failure, said and logged while the log takes
  // it, and nothing is dialled. A log not there is made by its next line.
  if (step == "exclusion-look" || step == "log-look") {
    const bool log = step == "log-look";
    // The look's close changes nothing; one that keeps failing fails the
    // file's next close, the check made again or the run's last line.
    if (s.kind == Kind::Close && f.persistent) {
      if (p.refused && !log) return normal;
      return ForRun(p, f, Site{log ? "log-validated" : "exclusion-recheck", Kind::Close, s.file}, dir);
    }
    if (s.kind == Kind::Close || (log && code == 2)) return normal;
    std::vector<std::string> lines = {kArrival};
    const char* words = platform::dos::ErrorName(static_cast<int16_t>(code));
    if (!(log && f.persistent))
      lines.push_back(std::string("ERROR - ") + (log ? "telver.log" : "exclude.cfg") +
                      " cannot be opened for appending: " + (words != nullptr ? std::string(words) + " " : "") +
                      "(error " + std::to_string(code) + ")");
    return Expected{code, false, lines, {}, runtimeError, "the Sysop must look at the door."};
  }
  if (step == "display") return s.kind == Kind::Open ? normal : fatal(false, {kArrival}, {});
  // The number is listed, and on the disk, before the record is written;
  // an end before that write takes it back.
  if (step == "exclusion-claim" || step == "exclusion-recheck" || step == "exclusion-append" ||
      step == "exclusion-flush")
    return ended(code, runtimeError, Record::Untouched);
  // The list's lines are on the disk and the record written: its close
  // changes neither.
  if (step == "exclusion-end") return normal;
  // A take-back that fails leaves the number listed; the close after it
  // is the end of a failed step, whose errors change nothing.
  if (step == "take-back") {
    Expected e = normal;
    if (s.kind == Kind::Truncate) e.exclusion = p.listedAtRewrite;
    return e;
  }
  if (step == "log-validated" && (p.refused || p.headerHeld)) {
    // The second line of the log is the failed validation's.
    return fatal(false, logged() ? std::vector<std::string>{kArrival, kFailed} : std::vector<std::string>{kArrival},
                 normal.exclusion);
  }
  if (step == "log-validated") {
    return fatal(true, logged() ? std::vector<std::string>{kArrival, kValidated} : std::vector<std::string>{kArrival},
                 normal.exclusion);
  }
  // A validate.txt that does not open gives the built-in summary instead.
  if (step == "validate") return s.kind == Kind::Open ? normal : fatal(true, {kArrival, kValidated}, normal.exclusion);
  ADD_FAILURE() << "no rule for step " << step;
  return normal;
}

// The lines of a shared text file against the expectation: whole lines,
// each one expected; a cut piece shows as "<cut>..." and fails.
void ExpectLines(const std::vector<std::string>& got, const std::vector<std::string>& want, const char* file) {
  EXPECT_EQ(got, want) << file;
}

sweep::Outcome RunProgram(const Program& p, const sweep::Sample& sample, const sweep::FileFault& fault) {
  sweep::SharedText sent(1 << 20), calls(8 << 20), files(1 << 20);
  sample.Restore();
  sweep::Outcome out;
  out.exitCode = sweep::RunInChild(sample.Path(), [&] {
    auto install = [&] { sweep::FileOps::Install(files, fault); };
    if (p.telver) {
      sweep::Caller caller;
      if (p.refused) caller.firstCall = sweep::FirstCall::Stays;
      if (p.headerHeld) caller.atPassword = [&] { sweep::HoldHeaderFromNowOn(sample.File("USER.SL2")); };
      sweep::TelverInProcess(sample.Path(), caller, sent, calls, install);
    } else {
      sweep::TelresetInProcess("B", install);
    }
  });
  out.files = files.Text();
  out.sent = sent.Text();
  out.console = sweep::ReadText(sample.File("console.txt"));
  return out;
}

// The undisturbed run, then one run per operation it made that the fault
// applies to.
void Sweep(const Program& p, const FaultKind& fault, const sweep::Sample& sample, const Bytes& meant) {
  sweep::Outcome whole = RunProgram(p, sample, {});
  ASSERT_EQ(whole.exitCode, 0) << whole.console;
  ASSERT_EQ(sweep::ReadAll(sample.File("USER.SL2")), meant);
  const std::vector<sweep::FileOp> ops = sweep::FileOps::Parse(whole.files);
  const std::vector<Site> sites = Label(ops);
  const std::string original = sample.Pristine("USER.SL2");

  int runs = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (!Applies(fault, ops[i].op)) continue;
    const Site& site = sites[i];
    SCOPED_TRACE(std::string(fault.name) + " at operation " + std::to_string(ops[i].number) + " (" +
                 static_cast<char>(ops[i].op) + " " + site.file + ", step " + site.step + ")");
    const Expected want = ForRun(p, fault, site, sample.Path());
    sweep::Outcome out = RunProgram(p, sample, {ops[i].number, fault.err, fault.persistent, fault.shortBytes});
    ++runs;
    EXPECT_EQ(out.exitCode, want.exitCode) << out.console;
    if (!want.console.empty()) {
      EXPECT_NE(out.console.find(want.console), std::string::npos) << out.console;
    }
    if (!want.caller.empty()) {
      EXPECT_NE(out.sent.find(want.caller), std::string::npos) << test::Spelled(out.sent);
    }
    if (!want.console.starts_with("Runtime error")) {
      EXPECT_EQ(out.console.find("Runtime error"), std::string::npos) << out.console;
    }
    const Bytes user = sweep::ReadAll(sample.File("USER.SL2"));
    EXPECT_TRUE(user == (want.written ? meant : Bytes(original.begin(), original.end())))
        << (want.written ? "the change was not written" : "USER.SL2 changed");
    EXPECT_TRUE(bbstest::HeaderRangeFree(sample.File("USER.SL2")));
    ExpectLines(sweep::LogMessages(sweep::ReadText(sample.File("telver.log"))), want.log, "telver.log");
    ExpectLines(sweep::WholeLines(sweep::ReadText(sample.File("exclude.cfg"))), want.exclusion, "exclude.cfg");
    for (const char* name : {"ALIAS.SL2", "NODES.SL2"})
      EXPECT_EQ(sweep::ReadText(sample.File(name)), sample.Pristine(name)) << name;
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%s: %d %s runs\n", fault.name, runs, p.telver ? "telver" : "telreset");
}

TEST_P(IoFaultSweepTest, EveryFileOperationOfATelverRun) {
  sweep::Sample sample;
  ASSERT_TRUE(sample.ok());
  platform::sys::ScopedTable clock(test::FastClock());
  const Bytes config = sweep::ReadAll(sample.File("CONFIG.SL2"));
  Sweep(kTelver, Fault(), sample, sweep::Applied(sample.Pristine("USER.SL2"), config, 1, 1, "012-345-6789"));
}

// A telver run that writes no record: USER.SL2 is meant to stay as it was.
void SweepUnwritten(const Program& p, const FaultKind& fault) {
  sweep::Sample sample;
  ASSERT_TRUE(sample.ok());
  platform::sys::ScopedTable clock(test::FastClock());
  const std::string original = sample.Pristine("USER.SL2");
  Sweep(p, fault, sample, Bytes(original.begin(), original.end()));
}

// The modem takes the escape as data and HangUp does nothing: the run
// writes nothing but its two log lines.
TEST_P(IoFaultSweepTest, EveryFileOperationOfATelverRunThatIsNotDialled) { SweepUnwritten(kTelverRefused, Fault()); }

// Another node holds USER.SL2's header from the password prompt on: the
// number listed first is taken back once the record is refused.
TEST_P(IoFaultSweepTest, EveryFileOperationOfATelverRunWhoseRecordIsRefused) {
  SweepUnwritten(kTelverTakenBack, Fault());
}

// The caller's access expired a week before the clock's day; telreset B
// renews it.
TEST_P(IoFaultSweepTest, EveryFileOperationOfATelresetRun) {
  sweep::Sample sample({"--expiry", "93-04-30"});
  ASSERT_TRUE(sample.ok());
  platform::sys::ScopedTable clock(test::FastClock());
  const Bytes config = sweep::ReadAll(sample.File("CONFIG.SL2"));
  Sweep(kTelreset, Fault(), sample, sweep::Applied(sample.Pristine("USER.SL2"), config, 1, 2, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Faults, IoFaultSweepTest, ::testing::Range(0, static_cast<int>(std::size(kFaults))));

}  // namespace
