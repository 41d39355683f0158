// Everything reaches the modem through RemoteOut, and the door never looks
// at what the modem answers while it dials: the purges throw its echo and
// its BUSY or NO CARRIER away, and only the bytes that follow the carrier
// are read, for the speed in the connect message. Only the carrier tells
// that the first call ended: a caller on a call that did not end can type
// any modem answer. So a call that the escape did not end is hung up, and
// one that does not end then is never dialled over.
#include "door/dialer.h"

#include <string>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/doorcfg.h"
#include "door/input.h"
#include "door/markup.h"
#include "door/phone.h"
#include "door/run.h"
#include "door/textfiles.h"
#include "host/remoteio.h"
#include "host/tickdelay.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/hostservice.h"

namespace door {
namespace {

// The silence after the escape, longer than a modem's default guard time.
constexpr int16_t kEscapeGuardTicks = 10;
constexpr int16_t kLastAttempt = 3;
constexpr int16_t kLastPass = 800;
// How long a hung-up call may take to lose its carrier, in real time: the
// delay method must not shorten it.
constexpr int64_t kHangUpWaitMs = 5000;

// The host's service serves the caller's line: there is a call to end.
// Whatever the port number: with port 0 the door opens no port, yet the
// service still answers carrier and keys for the caller's line.
bool HasLine() { return host::HostPresent; }

// Gives time away until the carrier falls; false when it still stands
// after kHangUpWaitMs.
bool CarrierFalls() {
  const int64_t start = platform::MonotonicMs();
  while (host::CarrierPresent()) {
    if (platform::MonotonicMs() - start >= kHangUpWaitMs) return false;
    host::ReleaseTimeSlice();
  }
  return true;
}

// The sysop's view of the dial, on the local console only: one line per
// attempt, which a terminal shows rewritten in place as the seconds pass.
class DialProgress {
 public:
  explicit DialProgress(bool shown) : shown_(shown), inPlace_(platform::console::IsTerminal()) {
    if (shown_) platform::console::EndLineIfNeeded();
  }

  void Begin(int attempt) {
    attempt_ = attempt;
    start_ = platform::MonotonicMs();
    seconds_ = 0;
    if (inPlace_) Show();
  }
  void Tick() {
    if (!shown_) return;
    int64_t seconds = (platform::MonotonicMs() - start_) / 1000;
    if (seconds == seconds_) return;
    seconds_ = seconds;
    if (inPlace_) Show();
  }
  void End() {
    if (!shown_) return;
    Tick();
    if (!inPlace_) Show();
  }
  void Finish() {
    if (shown_ && inPlace_ && width_ > 0) platform::console::EndLine();
  }

 private:
  void Show() {
    if (!shown_) return;
    std::string text = "Dialling " + std::string(DialNumber.View()) + ", attempt " + std::to_string(attempt_ + 1) +
                       " of " + std::to_string(kLastAttempt + 1) + ": " + std::to_string(seconds_) + " s";
    if (!inPlace_) {
      platform::console::WriteLine(text);
      return;
    }
    std::string out(width_, '\b');
    out += text;
    if (text.size() < width_) {
      out.append(width_ - text.size(), ' ');
      out.append(width_ - text.size(), '\b');
    }
    width_ = text.size();
    platform::console::Write(out);
  }

  bool shown_;
  bool inPlace_;
  int attempt_ = 0;
  int64_t start_ = 0;
  int64_t seconds_ = 0;
  size_t width_ = 0;
};

}  // namespace

// A row applies only when the digits are its rate exactly: "2400" is code
// 5, "02400" and "144001" (a rate and a protocol number) none.
uint8_t ConnectSpeedCode(std::string_view digits) {
  for (const platform::hostservice::SpeedCode& row : platform::hostservice::kSpeedCodes) {
    if (digits == std::to_string(row.bitsPerSecond)) return row.code;
  }
  return 0;
}

void OpenCallerPort() {
  host::OpenPort(bbsdata::CommPort(), static_cast<int8_t>(bbsdata::PortSpeedCode()), bbsdata::PortParameter(),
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

void SendHangUpStrings() {
  host::RemoteOut::Write(bbsdata::DoorConfig.escapeString.View());
  host::TickDelay(kEscapeGuardTicks);
  host::RemoteOut::WriteLine(bbsdata::DoorConfig.hangupString.View());
}

namespace {

// The modem took the escape as data (a guard time longer than the door's
// wait, or no wait at all): DTR ends the call instead. A call that does not
// end then is never dialled over.
void EndFirstCallByDtr() {
  host::HangUp();
  platform::console::EndLineIfNeeded();
  if (!CarrierFalls()) {
    platform::console::WriteLine("Neither the escape nor hanging up ended the first call: no callback.");
    TellCaller("\\cr\\cr\\lr  The BBS could not hang up this call and so cannot call you back;\\cr  please tell the Sysop.\\cr");
    QuitDoor();
  }
  platform::console::WriteLine("The escape did not end the first call; hanging up ended it.");
}

// Up to four dial commands, each followed by a wait of 801 ticks for the
// carrier; the modem's answers are purged on every pass.
void DialUntilCarrier(bool line) {
  DialProgress progress(line);
  for (int16_t attempt = 0; attempt <= kLastAttempt; ++attempt) {
    // DialNumber holds digits only, so nothing the caller typed reaches the
    // modem as a command.
    host::RemoteOut::Write(bbsdata::DoorConfig.dialPrefix.View());
    host::RemoteOut::WriteChar(' ');
    host::RemoteOut::WriteLine(DialNumber.View());
    progress.Begin(attempt);
    host::PurgeInput();
    for (int16_t pass = 0; pass <= kLastPass; ++pass) {
      host::PurgeInput();
      host::TickDelay(1);
      progress.Tick();
      if (host::CarrierPresent()) {
        attempt = kLastAttempt;
        break;
      }
    }
    progress.End();
  }
  progress.Finish();
}

// The digits of what the modem sent after the last purge; their speed code,
// when a row names them, replaces the configuration's in memory.
util::ShortStr TakeConnectSpeed() {
  util::ShortStr connect(255, " ");
  while (host::KeyReady()) connect.Append(static_cast<char>(host::ReadKey()));
  util::ShortStr digits = DigitsOnly(connect);
  if (uint8_t code = ConnectSpeedCode(digits.View()); code != 0) bbsdata::SetSpeedCode(code);
  return digits;
}

}  // namespace

void DialCaller() {
  DialStarted = true;
  host::PurgeOutput();
  host::PurgeInput();
  SendHangUpStrings();
  host::TickDelay(100);

  const bool line = HasLine();
  if (line && host::CarrierPresent()) EndFirstCallByDtr();
  DialUntilCarrier(line);
  const util::ShortStr digits = TakeConnectSpeed();

  host::ClosePort();
  OpenCallerPort();
  platform::console::Write("CONNECT: ");
  platform::console::Write(digits.View());
  platform::console::EndLine();
}

}  // namespace door
