// Standard output is polled before each write, except a regular file (or
// /dev/null), whose writes never wait.
#include "platform/consoleout.h"

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/sys.h"

namespace platform::consoleout {
namespace {

constexpr size_t kCollect = 4096;
constexpr size_t kMaxPending = 64 * 1024;
// At most PIPE_BUF: a pipe that polls writable takes that much without
// blocking, and a terminal with room takes it as fast as it shows it.
constexpr size_t kWriteChunk = 4096;

std::string pending;
size_t tryAt = kCollect;
bool skipping = false;
size_t droppedSinceTry = 0;
// Looked at on the first write: writes to a regular file never wait.
enum class OutKind : uint8_t { NotLooked, Waits, NeverWaits };
OutKind outKind = OutKind::NotLooked;

bool OutputNeverWaits() {
  if (outKind == OutKind::NotLooked) {
    struct stat st {};
    outKind = sys::Fstat(1, &st) == 0 && S_ISREG(st.st_mode) ? OutKind::NeverWaits : OutKind::Waits;
  }
  return outKind == OutKind::NeverWaits;
}

}  // namespace

bool TryWrite() {
  while (!pending.empty() || skipping) {
    if (pending.empty()) {
      console::AppendGapMark(pending);
      skipping = false;
      if (pending.empty()) break;
    }
    if (!OutputNeverWaits()) {
      pollfd p{1, POLLOUT, 0};
      int r = sys::Poll(&p, 1, 0);
      // An error or hang-up is left for the write to report.
      if (r <= 0 || (p.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) == 0) break;
    }
    size_t n = pending.size() < kWriteChunk ? pending.size() : kWriteChunk;
    ssize_t r = sys::Write(1, pending.data(), n);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (r <= 0) {
      int16_t error = r < 0 ? ErrnoToDos(errno, IoCall::Write) : dos::kShortWrite;
      pending.clear();
      skipping = false;
      // The fatal exit reports on this console, and a second failure there
      // ends the program without its exit path: the keyboard goes back now.
      keyboard::Restore();
      FatalIoExit(error);
    }
    pending.erase(0, static_cast<size_t>(r));
  }
  tryAt = pending.size() + kCollect;
  return pending.empty() && !skipping;
}

void Emit(std::string_view bytes) {
  if (skipping) {
    // Only now and then: a console that takes nothing must not cost a look
    // at every character.
    droppedSinceTry += bytes.size();
    if (droppedSinceTry < kCollect) return;
    droppedSinceTry = 0;
    if (!TryWrite()) return;
  }
  if (pending.size() + bytes.size() > kMaxPending) {
    TryWrite();
    if (pending.size() + bytes.size() > kMaxPending) {
      skipping = true;
      droppedSinceTry = 0;
      return;
    }
  }
  pending += bytes;
  if (pending.size() >= tryAt) TryWrite();
}

std::string* Room(size_t n) { return !skipping && pending.size() + n < kMaxPending ? &pending : nullptr; }

void Appended() {
  if (pending.size() >= tryAt) TryWrite();
}

void WriteOutWaiting(int waitMs) {
  int64_t deadline = MonotonicMs() + waitMs;
  while (!TryWrite()) {
    int64_t left = deadline - MonotonicMs();
    if (left <= 0) return;
    pollfd p{1, POLLOUT, 0};
    sys::Poll(&p, 1, static_cast<int>(left < 50 ? left : 50));
  }
}

}  // namespace platform::consoleout
