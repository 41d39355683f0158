// Everything reaches the modem through RemoteOut, and the door never looks
// at what the modem answers while it dials: the purges throw its echo and
// its BUSY or NO CARRIER away, and only the bytes that follow the carrier
// are read, for the speed in the connect message.
#include "door/dialer.h"

#include <array>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/doorcfg.h"
#include "door/input.h"
#include "door/markup.h"
#include "door/phone.h"
#include "door/run.h"
#include "door/textfiles.h"
#include "host/remoteio.h"
#include "host/tickdelay.h"
#include "platform/console.h"

namespace door {
namespace {

struct SpeedRow {
  std::string_view digits;
  uint8_t code;
};

constexpr std::array<SpeedRow, 10> kSpeeds{{
    {"1200", 4}, {"2400", 5}, {"4800", 6}, {"9600", 7}, {"19200", 8},
    {"38400", 9}, {"7200", 10}, {"12000", 11}, {"14400", 12}, {"16800", 13},
}};

constexpr int16_t kLastAttempt = 3;
constexpr int16_t kLastPass = 800;

}  // namespace

uint8_t ConnectSpeedCode(std::string_view digits) {
  for (const SpeedRow& row : kSpeeds) {
    if (digits == row.digits) return row.code;
  }
  return 0;
}

void OpenCallerPort() {
  uint8_t code = bbsdata::SpeedLocked() != 0 ? bbsdata::LockedSpeedCode() : bbsdata::SpeedCode();
  host::OpenPort(bbsdata::CommPort(), static_cast<int8_t>(code), bbsdata::PortParameter(),
                 static_cast<int8_t>(bbsdata::SpeedLocked()));
}

void ShowCallNote() {
  ClearScreens();
  ShowTextFile("callnote.txt");
  ContinueOrQuit();
  WriteMarkup("\\cr\\cr\\rd  Remember to type \\lrATA \\rd[\\lrRETURN\\rd] to force your modem to answer the phone!");
  WriteMarkup("\\cr\\lr  NOTE:  Upon connection, you may have to press the return key once or twice to force");
  WriteMarkup("\\cr        the modems to establish to correct connect speed...");
}

void DialCaller() {
  DialStarted = true;
  host::PurgeOutput();
  host::PurgeInput();
  host::RemoteOut::Write(bbsdata::DoorConfig.escapeString.View());
  host::TickDelay(10);
  host::RemoteOut::WriteLine(bbsdata::DoorConfig.hangupString.View());
  host::TickDelay(100);

  for (int16_t attempt = 0; attempt <= kLastAttempt; ++attempt) {
    // DialNumber holds digits only, so nothing the caller typed reaches the
    // modem as a command.
    host::RemoteOut::Write(bbsdata::DoorConfig.dialPrefix.View());
    host::RemoteOut::WriteChar(' ');
    host::RemoteOut::WriteLine(DialNumber.View());
    host::PurgeInput();
    for (int16_t pass = 0; pass <= kLastPass; ++pass) {
      host::PurgeInput();
      host::TickDelay(1);
      if (host::CarrierPresent()) {
        attempt = kLastAttempt;
        break;
      }
    }
  }

  util::ShortStr connect(255, " ");
  while (host::KeyReady()) connect.Append(static_cast<char>(host::ReadKey()));
  const util::ShortStr digits = DigitsOnly(connect);
  if (uint8_t code = ConnectSpeedCode(digits.View()); code != 0) bbsdata::SetSpeedCode(code);

  host::ClosePort();
  OpenCallerPort();
  platform::console::Write("CONNECT: ");
  platform::console::Write(digits.View());
  platform::console::EndLine();
}

}  // namespace door
