// The main sequence of one telver run, from loading the host's files to the
// closing screen, and QuitDoor. Every planned end of a run goes through QuitDoor;
// the host's error exits and the fatal I/O exit end it from inside, and the
// run's exit hook sees to it that each end once the dial began leaves its
// trace: the sysop's log line, and the caller's last word on the access.
#include "door/run.h"

#include <string>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/doorcfg.h"
#include "bbsdata/userfile.h"
#include "door/dialer.h"
#include "door/exclusion.h"
#include "door/markup.h"
#include "door/phone.h"
#include "door/textfiles.h"
#include "door/upgrade.h"
#include "host/remoteio.h"
#include "host/tickdelay.h"
#include "platform/console.h"
#include "platform/endsignals.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/textfile.h"

namespace door {

bool DialStarted = false;
bool Validated = false;
util::ShortStr DialNumber(15);
util::ShortStr CsiPrefix(2);
int16_t LastIoResult = 0;

namespace {

// What the exit chain says when the end did not: while the caller is on
// line, nothing was raised, or the write of the record had begun.
constexpr std::string_view kNotChanged = "\\cr\\cr\\cySorry, your access has not been changed.\\cr";
constexpr std::string_view kErrorNotChanged =
    "\\cr\\cr\\cySorry, the BBS ran into an error, so your access has not been changed;\\crplease tell the Sysop.\\cr";
constexpr std::string_view kErrorNotFinished =
    "\\cr\\cr\\cySorry, the BBS ran into an error while it raised your access;\\crplease tell the Sysop.\\cr";
constexpr std::string_view kErrorRaised =
    "\\cr\\cr\\cyYour access has been raised, but the BBS then ran into an error;\\crplease tell the Sysop.\\cr";

platform::ExitHook PreviousHook = nullptr;
// A sentence on the end was said.
bool Told = false;
// QuitDoor's end: its log line may end the program as any failed line does.
bool Quitting = false;
bool FailureLogged = false;

util::ShortStr UserName() { return bbsdata::UserName(bbsdata::CurrentUser); }

util::ShortStr WithPhone(std::string_view event) {
  util::ShortStr line(255, UserName().View());
  line.Append(event);
  line.Append(bbsdata::UserPhone(bbsdata::CurrentUser).View());
  return line;
}

void LogWithPhone(std::string_view event) { bbsdata::LogLine(WithPhone(event).View()); }

// The order fails safe: the entry comes off the list, the log line is on
// the disk, and only then is the caller told. An end that is itself an
// error keeps its own code, whatever the log does. A record the end found
// written (only a lock error at its release comes between) is the
// validation it is.
void EndOfRun() {
  platform::SetExitHook(PreviousHook);
  if (!DialStarted || Validated || FailureLogged) return;
  FailureLogged = true;
  const bbsdata::RewriteOutcome record = bbsdata::LastRewrite();
  if (record == bbsdata::RewriteOutcome::Untouched) TakeBackNumber();
  ReleaseClaim();
  const util::ShortStr line =
      WithPhone(record == bbsdata::RewriteOutcome::Done ? " VALIDATED at " : " FAILED VALIDATION at ");
  if (Quitting) {
    bbsdata::LogLine(line.View());
  } else {
    (void)bbsdata::AppendLogLine(line.View());
  }
  if (Told || !host::CarrierPresent()) return;
  Told = true;
  switch (record) {
    case bbsdata::RewriteOutcome::Untouched: WriteMarkupWhileOnLine(kErrorNotChanged); break;
    case bbsdata::RewriteOutcome::Unknown: WriteMarkupWhileOnLine(kErrorNotFinished); break;
    case bbsdata::RewriteOutcome::Done: WriteMarkupWhileOnLine(kErrorRaised); break;
  }
}

// Returns only when the caller's record was read. Without it (USER.SL2's
// header could not be read under its lock at open: another node held it
// through every attempt) the record is empty: no name, no number, and a
// password digest that takes any password, so nothing may be dialled or
// granted on it.
void RefuseWithoutRecord() {
  if (!bbsdata::CurrentRecord().empty()) return;
  WriteMarkup("\\cr\\cr\\cySorry, the user file is busy just now; please call this door again in a moment.\\cr");
  QuitDoor();
}

// Returns only when the run can finish what the dial starts: a validation
// ends by appending to exclude.cfg (with line 5 TRUE) and to telver.log.
// Either one refused as the end would open it is found before the caller
// is told to hang up: said, logged while the log takes it, and the run ends
// as a set-up failure, through the fatal I/O exit with the error, with
// nothing dialled.
void RefuseUnlessItCanFinish() {
  const struct {
    const char* file;
    bool needed;
    bool create;
  } ends[] = {{"exclude.cfg", bbsdata::DoorConfig.excludeValidated, false}, {"telver.log", true, true}};
  for (const auto& end : ends) {
    if (!end.needed) continue;
    const int16_t err = platform::TextCanAppend(end.file, end.create);
    if (err == 0) continue;
    std::string line = std::string("ERROR - ") + end.file + " cannot be opened for appending: ";
    if (const char* words = platform::dos::ErrorName(err)) line += std::string(words) + " ";
    line += "(error " + std::to_string(err) + ")";
    (void)bbsdata::AppendLogLine(line);
    WriteMarkup(
        "\\cr\\cr\\cySorry, the door cannot finish a validation just now, so it will not call you back;"
        "\\crthe Sysop must look at the door.\\cr");
    platform::NoteIoFailure(std::string("open ") + end.file + " for appending", err);
    platform::FatalIoExit(err);
  }
}

}  // namespace

void RunStartup() {
  Told = false;
  Quitting = false;
  FailureLogged = false;
  platform::InstallExitHook(&EndOfRun, PreviousHook);
}

void TellCaller(std::string_view sentence) {
  Told = true;
  WriteMarkupWhileOnLine(sentence);
}

void TellNobody() { Told = true; }

bool CallerOnLine() { return platform::endsignals::Pending() == 0 && host::CarrierPresent(); }

void RunDoor(int argc, char** argv) {
  if (argc > 1 && argv[1][0] != '\0') bbsdata::SetConfigDirectory(argv[1]);
  DialStarted = false;
  Validated = false;
  CsiPrefix = "\x1b[";

  if (!bbsdata::LoadBbsConfig(bbsdata::kLoadConfig | bbsdata::kLoadNodes) || !bbsdata::OpenUserFiles()) {
    WriteMarkup("\\cr\\cr\\rdERROR\\cy - " + std::string(bbsdata::kConfigUnavailable));
    bbsdata::LogLine("ERROR - " + std::string(bbsdata::kConfigUnavailable));
  }
  // Without the user file this read is the host's READ error and exit 2.
  bbsdata::ReadUser(bbsdata::CurrentUser, bbsdata::UserNumber());
  CheckRemoteCaller();
  util::ShortStr arrival(255, UserName().View());
  arrival.Append(" entered TELVER");
  bbsdata::LogLine(arrival.View());
  bbsdata::ReadDoorConfig();
  OpenCallerPort();
  platform::console::SetAttr({3, 0, false});
  RefuseWithoutRecord();

  ShowIntro();
  ConfirmNumber();
  if (bbsdata::Rip() != 0) ShowTextFile("header.rip");
  ChooseDialNumber();
  CheckExclusion(DialNumber);
  RefuseUnlessItCanFinish();
  ShowCallNote();
  DialCaller();
  // What the door sent before the new connection is of no use to the caller.
  host::TickDelay(5);
  if (!host::OutputEmpty()) host::PurgeOutput();
  AskPassword();
  UpgradeAccess();
  Validated = true;
  LogWithPhone(" VALIDATED at ");
  ClearScreens();
  ShowTextFile("validate.txt");
  if (LastIoResult > 0) ShowUpgrade();
  QuitDoor();
}

void CheckRemoteCaller() {
  if (bbsdata::RemoteCaller() == 1) return;
  platform::console::WriteLine("");
  platform::console::WriteLine("");
  platform::console::WriteLine("ERROR: No Remote User Detected - TELVER will not work on local logons");
  platform::console::WriteLine("");
  platform::console::WriteLine("Press [ENTER] to return to the BBS");
  platform::console::ReadLine();
  QuitDoor();
}

void QuitDoor() {
  Quitting = true;
  if (const int sig = platform::endsignals::Pending(); sig != 0) {
    platform::console::EndLineIfNeeded();
    platform::console::WriteLine(std::string("Ended by ") + platform::endsignals::Name(sig) +
                                 ": the run ends as for a lost carrier.");
  }
  if (DialStarted && !Validated && !Told) {
    Told = true;
    WriteMarkupWhileOnLine(kNotChanged);
  }
  if (DialStarted) {
    SendHangUpStrings();
    host::TickDelay(65);
    host::HangUp();
    host::ClosePort();
    host::HangUp();
  }
  bbsdata::CloseUserFiles();
  bbsdata::CloseBbsFiles();
  platform::Exit(0);
}

}  // namespace door
