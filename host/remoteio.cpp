// Remote I/O over the host service's register contract: every operation
// loads only its own registers into the one shared block, calls interrupt
// 7Eh and reads its result back from the same block. Without the service
// no call is made and the answers are those of an idle, healthy line.
#include "host/remoteio.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/hostservice.h"
#include "platform/multitasker.h"

namespace host {

bool HostPresent = false;
bool HostInfoKnown = false;
platform::FarAddress HostInfoBlock{};
uint16_t OpenedPort = 0;
platform::Registers HostRegisters{};

namespace {

using namespace platform::hostservice;

platform::ExitHook previousHook = nullptr;

// SendText hands the service a far address: the text is copied here first,
// into a buffer the service can reach through the segment table.
uint8_t sendBuffer[256];
uint16_t sendSegment = 0;

void Call(uint16_t function) {
  HostRegisters.ax = function;
  platform::CallInterrupt(kInterrupt, HostRegisters);
}

// A yes from the service is BX exactly 1; any other value is no.
bool Ask(uint16_t function) {
  Call(function);
  return HostRegisters.bx == kYes;
}

uint16_t SignExtend(int8_t v) { return static_cast<uint16_t>(static_cast<int16_t>(v)); }

bool GetHostInfo(platform::FarAddress& out) {
  if (!HostPresent) return false;
  HostRegisters.cx = 0;
  Call(kHostInfo);
  if (HostRegisters.cx != kInfoConfirmed) return false;
  out = {HostRegisters.ax, HostRegisters.bx};
  return true;
}

}  // namespace

void RemoteIoStartup() {
  platform::FarAddress sig = platform::GetVector(kSignatureVector);
  HostPresent = sig.segment == kSignature.segment && sig.offset == kSignature.offset;
  HostInfoBlock = {};
  HostInfoKnown = GetHostInfo(HostInfoBlock);
  OpenedPort = 0;
  platform::InstallExitHook(&RemoteIoShutdown, previousHook);
}

void RemoteIoShutdown() {
  platform::SetExitHook(previousHook);
  ClosePort();
}

void OpenPort(uint16_t port, int8_t speedCode, uint16_t setting, int8_t fixedSpeed) {
  if (!HostPresent) {
    OpenedPort = 0;
    return;
  }
  OpenedPort = port;
  if (port == 0) return;
  HostRegisters.bx = port;
  HostRegisters.cx = SignExtend(speedCode);
  HostRegisters.dx = setting;
  HostRegisters.si = SignExtend(fixedSpeed);
  Call(kOpenPort);
}

void ClosePort() {
  if (OpenedPort != 0) Call(kClosePort);
  OpenedPort = 0;
}

bool CarrierPresent() { return HostPresent ? Ask(kCarrier) : true; }

void HangUp() {
  if (!HostPresent) return;
  if (HostInfoKnown) {
    // The host reads byte 9 of its block; a block it never mapped for us
    // is simply not touched.
    if (uint8_t* info = platform::FarPointer(HostInfoBlock, 10)) info[9] = 0;
  }
  Call(kHangUp);
}

// Without the service no key ever comes, but the door's key loops poll
// without pause: the answer waits for the next clock tick, as a line's key
// question may, so a door left without its line idles. The bound on the
// looks keeps a clock that stands still from holding the answer for ever.
namespace {
void IdleOneTick() {
  uint32_t first = platform::BiosTickCount();
  for (int looks = 0; looks < 10 && platform::BiosTickCount() == first; ++looks) platform::GiveAwayTimeSlice();
}
}  // namespace

bool KeyReady() {
  if (HostPresent) return Ask(kKeyReady);
  IdleOneTick();
  return false;
}

uint8_t ReadKey() {
  if (!HostPresent) return 0;
  Call(kReadKey);
  return static_cast<uint8_t>(HostRegisters.bx & 0xFF);
}

void SendChar(uint8_t c) {
  if (!HostPresent) return;
  HostRegisters.bx = c;
  Call(kSendChar);
}

void PurgeInput() {
  if (HostPresent) Call(kPurgeInput);
}

bool OutputEmpty() { return HostPresent ? Ask(kOutputEmpty) : true; }

void PurgeOutput() {
  if (HostPresent) Call(kPurgeOutput);
}

uint16_t SendText(std::string_view text) {
  if (!HostPresent) return 0;
  size_t count = text.size() < 255 ? text.size() : 255;
  if (sendSegment == 0) sendSegment = platform::MapSegment(sendBuffer, sizeof sendBuffer);
  if (count > 0) std::memcpy(sendBuffer, text.data(), count);
  HostRegisters.bx = static_cast<uint16_t>(count);
  HostRegisters.cx = sendSegment;
  HostRegisters.dx = 0;
  Call(kSendText);
  return HostRegisters.ax;
}

namespace RemoteOut {

void WriteChar(uint8_t c) { SendChar(c); }

void Write(std::string_view text) {
  for (char c : text) SendChar(static_cast<uint8_t>(c));
}

void EndLine() {
  SendChar(13);
  SendChar(10);
}

void WriteLine(std::string_view text) {
  Write(text);
  EndLine();
}

}  // namespace RemoteOut

}  // namespace host
