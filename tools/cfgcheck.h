// telver-check's reading of telver.cfg: the door's own reading of each line
// (bbsdata/doorcfg), and beside it what the sysop may have meant that the
// door takes otherwise.
#pragma once

namespace tools {

// `configLoaded`: CONFIG.SL2 was read, so the preset's settings can be told.
void CheckDoorConfig(bool configLoaded);

}  // namespace tools
