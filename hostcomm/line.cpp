/*
 * Gives the lines shared answers for lost carrier and emptied output, and routes their notes
 * through one sink pointer.
 */
#include "hostcomm/line.h"

#include "platform/console.h"
#include "platform/waits.h"

namespace hostcomm {
namespace {

NoteSink sink = nullptr;

}  // namespace

bool NoKeyOnLostLine(int waitMs) {
  if (waitMs > 0) platform::SleepMs(waitMs);
  return false;
}

bool NothingQueued(bool collected, int (*queued)(int fd, int& bytes), int fd) {
  // Collected bytes have not reached the port, so its queue could read empty too early.
  if (collected) return false;
  int bytes = 0;
  return queued(fd, bytes) != 0 || bytes == 0;
}

void SetNoteSink(NoteSink s) { sink = s; }

void Tell(const std::string& note) {
  if (sink != nullptr) {
    sink(note);
    return;
  }
  // Keeps the note off a half-written console line.
  platform::console::EndLineIfNeeded();
  platform::console::WriteLine(note);
}

}  // namespace hostcomm
