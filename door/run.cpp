// The main sequence of one telver run, from loading the host's files to the
// closing screen, and QuitDoor. Every planned end of a run goes through QuitDoor;
// the host's error exits and the fatal I/O exit end it from inside.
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
#include "platform/exit.h"

namespace door {

bool DialStarted = false;
bool Validated = false;
util::ShortStr DialNumber(15);
util::ShortStr CsiPrefix(2);
int16_t LastIoResult = 0;

namespace {

util::ShortStr UserName() { return bbsdata::UserName(bbsdata::CurrentUser); }

void LogWithPhone(std::string_view event) {
  util::ShortStr line(255, UserName().View());
  line.Append(event);
  line.Append(bbsdata::UserPhone(bbsdata::CurrentUser).View());
  bbsdata::LogLine(line.View());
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

}  // namespace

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
  if (DialStarted) {
    SendHangUpStrings();
    host::TickDelay(65);
    host::HangUp();
    host::ClosePort();
    host::HangUp();
  }
  bbsdata::CloseUserFiles();
  bbsdata::CloseBbsFiles();
  if (!Validated && DialStarted) LogWithPhone(" FAILED VALIDATION at ");
  platform::Exit(0);
}

}  // namespace door
