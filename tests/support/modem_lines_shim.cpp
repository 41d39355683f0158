// Modem lines for one descriptor of a real program, preloaded (LD_PRELOAD)
// by the tests that run it on a pseudo-terminal, which has none of its own.
// With TELVER_MODEM_LINES=FD:FILE, TIOCMGET, TIOCMBIS, TIOCMBIC and
// TIOCMSET on descriptor FD ("tty": on every terminal, for a program that
// opens its port itself) read and write FILE instead: its first byte is
// DCD, which the test's modem sets; the second DTR, and the next four the
// number of times DTR has dropped (little-endian), so that a drop shorter
// than the modem's look at the file is still seen. Every other request,
// and every other descriptor, goes to the system as it came.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using IoctlCall = int (*)(int, unsigned long, ...);

struct Lines {
  int fd = -1;  // the descriptor whose lines these are
  bool everyTerminal = false;
  int file = -1;  // FILE, open
};

const Lines& Ours() {
  static const Lines lines = [] {
    Lines l;
    const char* setting = std::getenv("TELVER_MODEM_LINES");
    const char* colon = setting != nullptr ? std::strchr(setting, ':') : nullptr;
    if (colon == nullptr) return l;
    l.everyTerminal = std::strncmp(setting, "tty:", 4) == 0;
    l.fd = std::atoi(setting);
    l.file = ::open(colon + 1, O_RDWR | O_CLOEXEC);
    return l;
  }();
  return lines;
}

bool IsLineRequest(unsigned long request) {
  return request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET;
}

// One request on the lines of FILE.
int Request(int file, unsigned long request, int& bits) {
  uint8_t state[6] = {};
  if (::pread(file, state, sizeof state, 0) < 2) return -1;
  const bool dtr = state[1] != 0;
  if (request == TIOCMGET) {
    bits = TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | (dtr ? TIOCM_DTR : 0) | (state[0] != 0 ? TIOCM_CAR : 0);
    return 0;
  }
  if (request != TIOCMSET && (bits & TIOCM_DTR) == 0) return 0;
  const bool up = request == TIOCMBIS || (request == TIOCMSET && (bits & TIOCM_DTR) != 0);
  uint32_t drops = state[2] | state[3] << 8 | state[4] << 16 | static_cast<uint32_t>(state[5]) << 24;
  if (dtr && !up) ++drops;
  const uint8_t out[5] = {static_cast<uint8_t>(up ? 1 : 0), static_cast<uint8_t>(drops),
                          static_cast<uint8_t>(drops >> 8), static_cast<uint8_t>(drops >> 16),
                          static_cast<uint8_t>(drops >> 24)};
  return ::pwrite(file, out, sizeof out, 1) == static_cast<ssize_t>(sizeof out) ? 0 : -1;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) __THROW {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  const Lines& lines = Ours();
  if (lines.file >= 0 && IsLineRequest(request) && (lines.everyTerminal ? ::isatty(fd) == 1 : fd == lines.fd))
    return Request(lines.file, request, *static_cast<int*>(arg));
  static const IoctlCall system = reinterpret_cast<IoctlCall>(::dlsym(RTLD_NEXT, "ioctl"));
  return system(fd, request, arg);
}
