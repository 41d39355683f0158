// Without Defer the handler runs the put-backs and raises the signal again:
// SA_RESETHAND has put the default action back on entry, and the signal,
// blocked while the handler runs, ends the program as soon as the handler
// returns. With Defer it only stores the signal in a sig_atomic_t, and
// without SA_RESTART, so that a wait the signal cuts short returns to the
// program's own look at once.
#include "platform/endsignals.h"

#include <signal.h>

#include <array>

#include "platform/sys.h"

namespace platform::endsignals {
namespace {

constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::array<void (*)(), 4> armed{};
// The signals' handling before the first put-back was armed.
std::array<struct sigaction, kSignals.size()> before{};
bool installed = false;
volatile sig_atomic_t deferring = 0;
volatile sig_atomic_t pending = 0;

int heldDepth = 0;
sigset_t heldBefore{};

void RunPutBacks() {
  for (void (*putBack)() : armed)
    if (putBack != nullptr) putBack();
}

void OnEndingSignal(int sig) {
  if (deferring != 0) {
    if (pending == 0) pending = sig;
    return;
  }
  RunPutBacks();
  (void)sys::Raise(sig);
}

sigset_t EndingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  return set;
}

// Also over a handler of its own that was installed before Defer.
void Install() {
  struct sigaction sa {};
  sa.sa_handler = &OnEndingSignal;
  sa.sa_flags = deferring != 0 ? 0 : SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (!installed) (void)sys::Sigaction(kSignals[i], nullptr, &before[i]);
    if (before[i].sa_handler != SIG_IGN) (void)sys::Sigaction(kSignals[i], &sa, nullptr);
  }
  installed = true;
}

}  // namespace

void Arm(void (*putBack)()) {
  for (void (*a)() : armed)
    if (a == putBack) return;
  for (void (*&a)() : armed) {
    if (a != nullptr) continue;
    a = putBack;
    break;
  }
  if (!installed) Install();
}

void Disarm(void (*putBack)()) {
  bool any = false;
  for (void (*&a)() : armed) {
    if (a == putBack) a = nullptr;
    any = any || a != nullptr;
  }
  if (any || !installed || deferring != 0) return;
  for (size_t i = 0; i < kSignals.size(); ++i)
    if (before[i].sa_handler != SIG_IGN) (void)sys::Sigaction(kSignals[i], &before[i], nullptr);
  installed = false;
}

void Defer() {
  if (deferring != 0) return;
  deferring = 1;
  Install();
}

int Pending() { return pending; }

const char* Name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "a signal";
  }
}

void EndByPending() {
  const int sig = pending;
  if (sig == 0) return;
  RunPutBacks();
  struct sigaction own {};
  own.sa_handler = SIG_DFL;
  sigemptyset(&own.sa_mask);
  (void)sys::Sigaction(sig, &own, nullptr);
  // An end inside a hold keeps the signal blocked: it must act now.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  (void)sys::SigProcMask(SIG_UNBLOCK, &only, nullptr);
  (void)sys::Raise(sig);
}

Held::Held() {
  if (heldDepth++ > 0) return;
  const sigset_t set = EndingSet();
  (void)sys::SigProcMask(SIG_BLOCK, &set, &heldBefore);
}

Held::~Held() {
  if (--heldDepth > 0) return;
  (void)sys::SigProcMask(SIG_SETMASK, &heldBefore, nullptr);
}

}  // namespace platform::endsignals
