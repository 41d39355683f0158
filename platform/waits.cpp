/*
 * Maps poll's result bits for one descriptor onto flags, and turns milliseconds into a nanosleep.
 */
#include "platform/waits.h"

#include <poll.h>

#include <cerrno>
#include <ctime>

#include "platform/sys.h"

namespace platform {

int WaitOn(int fd, bool input, bool output, int timeoutMs, Readiness& ready) {
  ready = {};
  short events = static_cast<short>((input ? POLLIN : 0) | (output ? POLLOUT : 0));
  pollfd p{fd, events, 0};
  int r = sys::Poll(&p, 1, timeoutMs);
  if (r <= 0) return r;
  ready.input = (p.revents & POLLIN) != 0;
  ready.output = (p.revents & POLLOUT) != 0;
  // poll reports these three unasked, so a return of 1 can come with input and output both false.
  ready.hungUp = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  return 1;
}

void SleepMs(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // The time left overwrites ts, so a retry sleeps only the remainder.
  while (sys::Nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
