#include "door/startup.h"

#include "bbsdata/bbsconfig.h"
#include "bbsdata/sharedfile.h"
#include "bbsdata/userfile.h"
#include "door/run.h"
#include "host/remoteio.h"
#include "host/tickdelay.h"
#include "platform/console.h"
#include "platform/endsignals.h"

namespace door {

void StartModules() {
  platform::console::Startup();
  host::TickDelayStartup();
  bbsdata::SharedFileStartup();
  bbsdata::BbsConfigStartup();
  bbsdata::UserFilesStartup();
  host::RemoteIoStartup();
  RunStartup();
  // From here on every end of the run goes out its own way, a signal's
  // too: the run takes it as a lost carrier.
  platform::endsignals::Defer();
}

}  // namespace door
