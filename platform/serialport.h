// The serial device under the caller's line. It is opened without waiting
// for DCD and set raw 8N1 with CLOCAL, so that opening never waits and a
// carrier loss never signals the process: carrier is read from the modem
// lines when asked. HUPCL drops DTR should the program die. Each operation
// but the reads and writes returns 0 or the errno of the call that failed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::serialport {

// Read and write (or read only, for a look), non-blocking, no controlling
// terminal.
int Open(const std::string& device, bool readOnly, int& fd);
void Close(int fd);
// Held by this process alone, without waiting: EWOULDBLOCK while another
// holds it.
int Lock(int fd);
// 0 when `fd` is a terminal device (ENOTTY when it is not).
int IsTerminal(int fd);
// Raw 8N1, receiver on, CLOCAL and HUPCL, no flow control in software;
// a read with nothing queued fails with EAGAIN, so a read of 0 bytes only
// ever means a hang-up.
int MakeRaw(int fd);
// RTS/CTS flow control on or off.
int SetHardwareFlow(int fd, bool on);
// Any bit rate, 7200 and 14400 too, which have no classic constant.
int SetSpeed(int fd, uint32_t baud);
int GetSpeed(int fd, uint32_t& baud);
// A port's whole settings (the kernel's termios2) as bytes, to be put back
// as they were found.
struct PortModes {
  alignas(8) unsigned char bytes[64];
};
int GetModes(int fd, PortModes& out);
int SetModes(int fd, const PortModes& modes);

// A descriptor the process inherited from its host, taken up as the line:
// 0 when it is an open terminal, now non-blocking, with its modes and
// status flags kept in `kept`; EBADF when it is not open, ENOTTY when it is
// not a terminal. The flags are shared with the host's own descriptor,
// which is why they go back too.
struct Kept {
  PortModes modes{};
  int flags = 0;
};
int Adopt(int fd, Kept& kept);
// The modes and flags Adopt found, put back; the descriptor stays open.
void GiveBack(int fd, const Kept& kept);

// Whether the device has modem lines: a pseudo-terminal answers ENOTTY or
// EINVAL, which means none rather than an error.
int ProbeModemLines(int fd, bool& present);
// DCD. DSR is never looked at: modems that drop it while DCD is up must not
// end the call.
int ReadCarrier(int fd, bool& carrier);
int SetDtr(int fd, bool up);
int RaiseDtrAndRts(int fd);
// What has arrived, at most `n` bytes: the count, 0 when the device has
// ended, or -1 with errno (EAGAIN when nothing is there).
ssize_t Read(int fd, void* buf, size_t n);
// What the port takes now: the count, or -1 with errno (EAGAIN when it
// takes nothing: flow control holds it, or the queue is full).
ssize_t Write(int fd, const void* buf, size_t n);
// Throws away what has arrived and not been read.
int FlushInput(int fd);
// Bytes written and not yet sent by the port.
int QueuedOutput(int fd, int& bytes);

}  // namespace platform::serialport
