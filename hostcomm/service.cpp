// The service's dispatch over the register contract. Each function reads
// only its own input registers and writes only its result registers; the
// line behind it is reached through its table of operations.
#include "hostcomm/hostcomm.h"

#include <cstdio>

#include "hostcomm/consoleline.h"
#include "hostcomm/line.h"
#include "hostcomm/rfc2217line.h"
#include "hostcomm/serialline.h"
#include "hostcomm/telnetline.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/hostservice.h"
#include "platform/multitasker.h"
#include "util/text.h"

namespace hostcomm {
namespace {

using namespace platform::hostservice;

// One clock tick, the longest a key question may wait for input.
constexpr int kKeyWaitMs = 55;

const LineOps* line = nullptr;
// The host's information block: only byte 9 means anything to the door.
uint8_t infoBlock[64];
uint16_t infoSegment = 0;

// The last call sent output: a carrier question now comes between two
// characters of a screen (the door asks before each), not from a wait.
bool writing = false;
// The line's last carrier answer and when it was given.
bool carrierSeen = true;
int64_t carrierSeenMs = 0;

uint16_t Yes(bool b) { return b ? kYes : 0; }

// The door waits, or is about to: what both screens collected goes out,
// the local console's first, so the sysop sees a character before the
// caller does.
void FlushScreens() {
  platform::console::WriteOut();
  if (line != nullptr) line->flush();
}

// The door is about to wait: its wait counts from when what it sent has
// left the port.
void FlushAndDrain() {
  FlushScreens();
  if (line != nullptr) line->drain();
}

// A carrier question between two characters of output does not end the
// run of output, and it is answered from the last look while that is
// recent; any other question first sends what was collected.
bool CarrierAnswer(bool wasWriting) {
  if (wasWriting) {
    writing = true;
  } else {
    FlushScreens();
  }
  const int64_t now = platform::MonotonicMs();
  if (!wasWriting || now - carrierSeenMs >= kCarrierLookMs) {
    carrierSeen = line->carrier();
    carrierSeenMs = now;
  }
  return carrierSeen;
}

// The keys typed before the prompt could be seen are thrown away, and only
// then does the prompt go out: a key typed once any of it shows is kept.
// What had to go out earlier (4 KB runs) was no prompt.
void PurgeInput() {
  line->purgeInput();
  FlushScreens();
}

void SendChar(const platform::Registers& regs) {
  auto c = static_cast<uint8_t>(regs.bx & 0xFF);
  line->send(&c, 1);
  writing = true;
}

// Only the mapped bytes are reachable; an address outside them sends
// nothing. The count sent is the answer.
uint16_t SendText(const platform::Registers& regs) {
  const uint8_t* text = platform::FarPointer({regs.cx, regs.dx}, regs.bx);
  uint16_t count = text != nullptr ? regs.bx : 0;
  if (count > 0) line->send(text, count);
  writing = true;
  return count;
}

void AnswerHostInfo(platform::Registers& regs) {
  regs.cx = kInfoConfirmed;
  regs.ax = infoSegment;
  regs.bx = 0;
}

}  // namespace

void Service(platform::Registers& regs) {
  if (line == nullptr) return;
  bool wasWriting = writing;
  writing = false;
  switch (regs.ax) {
    case kOpenPort: line->open(regs.bx, static_cast<int16_t>(regs.cx), regs.dx, static_cast<int16_t>(regs.si)); break;
    case kClosePort:
      FlushScreens();
      line->close();
      break;
    case kCarrier: regs.bx = Yes(CarrierAnswer(wasWriting)); break;
    case kHangUp:
      // A hang-up drops the line: what the door sent before it goes first.
      FlushScreens();
      line->hangUp();
      break;
    case kKeyReady:
      FlushScreens();
      regs.bx = Yes(line->keyReady(kKeyWaitMs));
      break;
    case kReadKey: regs.bx = line->readKey(); break;
    case kSendChar: SendChar(regs); break;
    case kPurgeInput: PurgeInput(); break;
    case kOutputEmpty:
      FlushScreens();
      regs.bx = Yes(line->outputEmpty());
      break;
    // Everything queued is the door's own text, which the caller must still
    // see (the call note comes right before the dial's purge): the purge
    // passes it on and throws nothing away.
    case kPurgeOutput: FlushScreens(); break;
    case kSendText: regs.ax = SendText(regs); break;
    case kHostInfo: AnswerHostInfo(regs); break;
    default: break;  // not a function of this service: registers unchanged
  }
}

bool InstallLine(const LineConfig& config, std::string& reason) {
  Uninstall();
  const LineOps* ops = nullptr;
  switch (config.kind) {
    case LineConfig::Kind::None: return false;
    case LineConfig::Kind::Serial:
    case LineConfig::Kind::Descriptor:
      if (!serialline::Setup(config, reason)) return false;
      ops = &serialline::Ops();
      break;
    case LineConfig::Kind::Telnet:
      if (!telnetline::Setup(config, reason)) return false;
      ops = &telnetline::Ops();
      break;
    case LineConfig::Kind::Console:
      if (!consoleline::Setup(config, reason)) return false;
      ops = &consoleline::Ops();
      break;
    case LineConfig::Kind::Rfc2217:
      if (!rfc2217line::Setup(config, reason)) return false;
      ops = &rfc2217line::Ops();
      break;
  }
  line = ops;
  writing = false;
  carrierSeenMs = 0;
  // Tick delays and the other waits of the door make no service call: the
  // line's collected output goes out there through the waits' own hook.
  platform::SetWaitHook(&FlushAndDrain);
  infoSegment = platform::MapSegment(infoBlock, sizeof infoBlock);
  platform::SetInterruptHandler(kInterrupt, &Service);
  platform::SetVector(kSignatureVector, kSignature);
  return true;
}

namespace {

// False with `reason` set when the value names a line that cannot be used.
bool TryInstall(std::string_view value, bool& installed, std::string& reason) {
  LineConfig config;
  installed = false;
  if (!ParseLineConfig(value, config, reason)) return false;
  if (config.kind == LineConfig::Kind::None) return true;
  installed = InstallLine(config, reason);
  return installed;
}

void Report(std::string_view value, const std::string& reason) {
  std::string message = "HOSTCOMM=" + util::Printable(value) + ": " + reason + "\n";
  std::fputs(message.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool Install(std::string_view value) {
  bool installed = false;
  std::string reason;
  if (!TryInstall(value, installed, reason)) Report(value, reason);
  return installed;
}

void Install() {
  std::string value = platform::GetEnv("HOSTCOMM");
  bool installed = false;
  std::string reason;
  if (TryInstall(value, installed, reason)) return;
  // A door without the line it was given helps nobody: it ends before it
  // shows or logs anything.
  Report(value, reason);
  platform::Exit(2);
}

void Uninstall() {
  if (line != nullptr) line->shutdown();
  line = nullptr;
  writing = false;
  carrierSeenMs = 0;
  platform::SetWaitHook(nullptr);
  if (platform::GetInterruptHandler(kInterrupt) == &Service) {
    platform::SetInterruptHandler(kInterrupt, nullptr);
    platform::SetVector(kSignatureVector, {0, 0});
  }
}

}  // namespace hostcomm
