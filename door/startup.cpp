#include "door/startup.h"

#include "bbsdata/bbsconfig.h"
#include "bbsdata/sharedfile.h"
#include "bbsdata/userfile.h"
#include "door/run.h"
#include "host/remoteio.h"
#include "host/tickdelay.h"
#include "platform/console.h"

namespace door {

void StartModules() {
  platform::console::Startup();
  host::TickDelayStartup();
  bbsdata::SharedFileStartup();
  bbsdata::BbsConfigStartup();
  bbsdata::UserFilesStartup();
  host::RemoteIoStartup();
  RunStartup();
}

}  // namespace door
