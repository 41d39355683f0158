// telver's modules brought up in their fixed order: the local console
// first, then the tick waits, the shared files, the configuration, the
// user files and remote I/O, and last the run's own exit hook; the hooks
// then run in the reverse order. From then on an ending signal is the
// run's to take (platform/endsignals.h). main calls it once the host's service is in place, and the
// whole-run tests call it over their fake of that service.
#pragma once

namespace door {

void StartModules();

}  // namespace door
