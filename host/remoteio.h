// Remote I/O through the host's communications service: a presence test at
// start-up, one operation per service function over one register block,
// the RemoteOut channel whose characters go to the caller one by one, and an
// exit hook that closes the caller's port. Without the service every
// question answers as a healthy idle line would and commands are skipped.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/intvec.h"

namespace host {

extern bool HostPresent;
extern bool HostInfoKnown;
extern platform::FarAddress HostInfoBlock;
extern uint16_t OpenedPort;
extern platform::Registers HostRegisters;

void RemoteIoStartup();
// The exit hook RemoteIoStartup installs: puts the previous hook back, then
// closes the port when it is still open.
void RemoteIoShutdown();

void OpenPort(uint16_t port, int8_t speedCode, uint16_t setting, int8_t fixedSpeed);
void ClosePort();
bool CarrierPresent();
void HangUp();
bool KeyReady();
uint8_t ReadKey();
void SendChar(uint8_t c);
void PurgeInput();
bool OutputEmpty();
void PurgeOutput();
uint16_t SendText(std::string_view text);  // count = text.size(), at most 255

// The RemoteOut text channel: every character goes to SendChar at once; a
// line end is CR LF. It never reports an error.
namespace RemoteOut {
void Write(std::string_view text);
void WriteLine(std::string_view text);
void WriteChar(uint8_t c);
void EndLine();
}  // namespace RemoteOut

}  // namespace host
