/*
 * CheckLine reads HOSTCOMM and, when the command line named no modem, puts the serial device or
 * server it finds into the caller's ModemToAsk; CheckModem then asks that modem. So CheckLine has
 * to run first, and CONFIG.SL2 must be loaded before CheckModem can take the port's speed from it.
 */
#include "tools/linecheck.h"

#include <cstdint>

#include "bbsdata/bbsconfig.h"
#include "hostcomm/config.h"
#include "platform/files.h"
#include "tools/modemcheck.h"
#include "tools/report.h"
#include "util/text.h"

namespace tools {

// Without DCD the door can never see a first call end, so it never dials:
// the serial device or server HOSTCOMM names is asked like one --modem
// names.
void CheckLine(ModemToAsk& modem) {
  const std::string value = platform::GetEnv("HOSTCOMM");
  // Unset and empty are alike: there is nothing to check.
  if (value.empty()) return;
  hostcomm::LineConfig config;
  std::string reason;
  if (!hostcomm::ParseLineConfig(value, config, reason)) {
    Problem("HOSTCOMM=" + util::Printable(value) + ": " + reason + "; the door ends with exit code 2");
    return;
  }
  if (config.kind == hostcomm::LineConfig::Kind::Console)
    Warning(
        "HOSTCOMM=console makes the local terminal the caller's line: a validation there proves no callback, "
        "as no modem calls anyone; it is the sysop's try-out of the door, never for callers");
  // The host's own descriptor is not the checker's to use.
  if (config.kind == hostcomm::LineConfig::Kind::Descriptor && modem.device.empty())
    Note("HOSTCOMM=" + value +
         " hands the door a port the host keeps open, which the checker cannot reach: ask "
         "its modem with --modem DEVICE while the host does not hold the port");
  const bool serial = config.kind == hostcomm::LineConfig::Kind::Serial;
  // A modem already named on the command line wins over HOSTCOMM. A console or a descriptor leaves
  // `modem` empty, and CheckModem then returns without a heading.
  if ((!serial && config.kind != hostcomm::LineConfig::Kind::Rfc2217) || !modem.device.empty()) return;
  // A serial line passes on the parsed device; a server passes the whole value, whose rfc2217:
  // prefix ModemToAsk expects.
  modem.device = serial ? config.device : value;
  modem.namedBy = "HOSTCOMM";
}

void CheckModem(const ModemToAsk& modem, bool configLoaded) {
  if (modem.device.empty()) return;
  Heading("The modem:");
  if (!configLoaded) {
    Note("the modem on " + util::Printable(modem.device) +
         " is not asked: the port's speed comes from CONFIG.SL2, which could not be read");
    return;
  }
  for (const ModemFinding& f : AskModem(modem.device, modem.namedBy, static_cast<int8_t>(bbsdata::PortSpeedCode()),
                                        static_cast<int8_t>(bbsdata::SpeedLocked()))) {
    switch (f.kind) {
      case ModemFinding::Kind::Say: Say(f.text); break;
      case ModemFinding::Kind::Warning: Warning(f.text); break;
      case ModemFinding::Kind::Problem: Problem(f.text); break;
    }
  }
}

}  // namespace tools
