// telver-check's look at the door's other files in its folder: exclude.cfg
// as the door's check and append will read it, the display files, and
// telver.log. Run after CheckDoorConfig, whose reading of line 5 says
// whether the door appends to exclude.cfg.
#pragma once

namespace tools {

void CheckExclusions();
void CheckDisplayFiles();
void CheckLog();

}  // namespace tools
