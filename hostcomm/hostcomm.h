// The host's communications service, the stand-in for the resident service
// a BBS keeps on interrupt 7Eh. Install reads HOSTCOMM, sets up the line it
// names and only then installs the service and its presence signature; a
// value that cannot be used is reported in one line on standard error and
// nothing is installed. The register
// contract of the one entry is the seam: tests of the door side replace the
// service there with a recording fake.
#pragma once

#include <string>
#include <string_view>

#include "hostcomm/config.h"
#include "platform/intvec.h"

namespace hostcomm {

// The host's act before it starts the door: HOSTCOMM from the environment.
// A value that cannot be used ends the program with exit code 2, after its
// line on standard error; unset or empty installs nothing.
void Install();
// The same for a given value, reporting a refusal without ending. True when
// a service was installed.
bool Install(std::string_view value);
// A parsed configuration (tests set the modems' timing this way). False
// with `reason` when the line cannot be set up; nothing is installed then.
bool InstallLine(const LineConfig& config, std::string& reason);
// Removes the service and gives the line's resources back.
void Uninstall();

// The service's entry: dispatches on AX and answers in the registers.
void Service(platform::Registers& regs);

}  // namespace hostcomm
