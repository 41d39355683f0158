// telver-check: run by the sysop before the door goes live on a node. It
// looks at the door's folder and the host's files the way telver will, with
// the programs' own readers, says in plain words what the door will do and
// what is wrong, and exits 1 when something would make a run fail or quietly
// misbehave. It only reads: no file is created, grown or changed. Asked to,
// it talks to the node's modem, and leaves it as it found it.
#include <cstdio>
#include <cstring>
#include <string>

#include "bbsdata/bbsconfig.h"
#include "platform/folders.h"
#include "tools/cfgcheck.h"
#include "tools/doorfilecheck.h"
#include "tools/hostcheck.h"
#include "tools/linecheck.h"
#include "tools/modemcheck.h"
#include "tools/report.h"
#include "util/version.h"

namespace {

constexpr const char* kUsage =
    "usage: telver-check [--modem DEVICE|rfc2217:HOST:PORT] DOORDIR [CONFIGDIR]\n"
    "Checks a node's setup before the door goes live. DOORDIR is the folder\n"
    "the host starts telver in (telver.cfg, exclude.cfg, telver.log, the\n"
    "display files); CONFIGDIR is the folder of CONFIG.SL2 as the host gives\n"
    "it to telver (relative to DOORDIR; default: DOORDIR, then $RADEV).\n"
    "Says what the door will do and what is wrong; exit code 0 when nothing\n"
    "is wrong, 1 when something would make a run fail or misbehave, 2 for a\n"
    "bad command line. It only reads files. --modem DEVICE (or HOSTCOMM set\n"
    "to serial:DEVICE) also asks the modem there whether it can prove a\n"
    "callback: AT, its guard time S12, DCD with no call, AT after a DTR drop;\n"
    "it stores and dials nothing. --modem rfc2217:HOST:PORT (or HOSTCOMM set\n"
    "so) asks the modem behind that serial server the same way.\n";

// The exit code of what was found, after the count.
int Summary() {
  const int warnings = tools::WarningCount(), problems = tools::ProblemCount();
  if (warnings > 0) std::printf("%s.\n", tools::Counted(warnings, "warning", "warnings").c_str());
  if (problems == 0) {
    std::printf("No problems found.\n");
    return 0;
  }
  std::printf("%s found.\n", tools::Counted(problems, "problem", "problems").c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (util::AnswerHelpOrVersion(argc, argv, "telver-check", kUsage)) return 0;
  tools::ModemToAsk modem;
  if (argc >= 3 && std::strcmp(argv[1], "--modem") == 0 && argv[2][0] != '\0') {
    // A device named from where the sysop stands, not from the door's
    // folder.
    std::string here;
    const bool asIs = argv[2][0] == '/' || tools::NamesServer(argv[2]) || platform::CurrentFolder(here) != 0;
    modem.device = asIs ? std::string(argv[2]) : here + "/" + argv[2];
    modem.namedBy = "--modem";
    argv += 2;
    argc -= 2;
  }
  if (argc < 2 || argc > 3 || argv[1][0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The door opens its own files by their bare names in the folder it runs
  // in, and the host's CONFIG.SL2 folder relative to it.
  if (int err = platform::EnterFolder(argv[1]); err != 0) {
    std::printf("telver-check %s\n", util::kVersion);
    tools::Problem(std::string("cannot enter the door's folder ") + argv[1] + ": " + std::strerror(err));
    return 1;
  }
  std::string folder;
  tools::SetDoorFolder(platform::CurrentFolder(folder) == 0 ? folder : std::string(argv[1]));
  std::printf("telver-check %s: the door's folder %s\n", util::kVersion, tools::DoorFolder().c_str());
  bbsdata::BbsConfigStartup();
  const bool configLoaded = tools::CheckConfig(argc == 3 ? argv[2] : nullptr);
  if (configLoaded) tools::CheckDataFiles();
  tools::CheckDoorConfig(configLoaded);
  tools::CheckExclusions();
  tools::CheckDisplayFiles();
  tools::CheckLog();
  tools::CheckLine(modem);
  tools::CheckModem(modem, configLoaded);
  return Summary();
}
