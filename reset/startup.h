// telreset's modules brought up in their fixed order: the tick waits, the
// shared files, the configuration and the user files, then the local
// console. main calls it before the run, as the whole-run tests do.
#pragma once

namespace reset {

void StartModules();

}  // namespace reset
