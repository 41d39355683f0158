// telver: the callback-verification door. The host's service comes first,
// as the host installs it before it starts a door; then the modules start
// in their fixed order and the run begins.
#include "bbsdata/bbsconfig.h"
#include "bbsdata/sharedfile.h"
#include "bbsdata/userfile.h"
#include "door/run.h"
#include "host/remoteio.h"
#include "host/tickdelay.h"
#include "hostcomm/hostcomm.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  hostcomm::Install();
  platform::console::Startup();
  host::DetectMultitasker();
  bbsdata::SharedFileStartup();
  bbsdata::BbsConfigStartup();
  bbsdata::UserFilesStartup();
  host::RemoteIoStartup();
  door::RunDoor(argc, argv);
}
