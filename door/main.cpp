// telver: the callback-verification door. The host's service comes first,
// as the host installs it before it starts a door; then the modules start
// in their fixed order and the run begins.
#include "door/run.h"
#include "door/startup.h"
#include "hostcomm/hostcomm.h"
#include "util/version.h"

namespace {

constexpr const char* kUsage =
    "usage: telver [DIR]\n"
    "The host starts telver in the door's folder (telver.cfg, exclude.cfg,\n"
    "telver.log, the display files) while a caller is on line. DIR is the\n"
    "folder of CONFIG.SL2 (default: the current folder, then $RADEV).\n"
    "HOSTCOMM names the caller's line; its forms and the exit codes are in\n"
    "telver(1), the door's files in telver(5).\n";

}  // namespace

int main(int argc, char** argv) {
  if (util::AnswerHelpOrVersion(argc, argv, "telver", kUsage)) return 0;
  hostcomm::Install();
  door::StartModules();
  door::RunDoor(argc, argv);
}
