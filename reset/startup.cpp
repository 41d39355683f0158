/*
 * Runs five module startups one after another; it returns nothing, so a caller gets no result to
 * check.
 */
#include "reset/startup.h"

#include "bbsdata/bbsconfig.h"
#include "bbsdata/sharedfile.h"
#include "bbsdata/userfile.h"
#include "host/tickdelay.h"
#include "platform/console.h"

namespace reset {

void StartModules() {
  host::TickDelayStartup();
  bbsdata::SharedFileStartup();
  bbsdata::BbsConfigStartup();
  bbsdata::UserFilesStartup();
  platform::console::Startup();
}

}  // namespace reset
