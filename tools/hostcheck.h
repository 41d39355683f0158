// telver-check's look at the host's files, with the programs' own readers:
// CONFIG.SL2 where the door finds it (the programs' image is filled from
// it), then the data folder it names and NODES.SL2, USER.SL2 and ALIAS.SL2
// in it, each opened for reading and writing as the door opens it and never
// written.
#pragma once

namespace tools {

// `configArg`: the CONFIG.SL2 folder as the host gives it to the door, or
// null. False when the door could not load CONFIG.SL2.
bool CheckConfig(const char* configArg);
// The data folder, its file system and the record files in it; after
// CheckConfig succeeded.
void CheckDataFiles();

}  // namespace tools
