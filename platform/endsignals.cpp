// The handler runs the put-backs and raises the signal again: SA_RESETHAND
// has put the default action back on entry, and the signal, blocked while
// the handler runs, ends the program as soon as the handler returns.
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

void OnEndingSignal(int sig) {
  for (void (*putBack)() : armed)
    if (putBack != nullptr) putBack();
  (void)sys::Raise(sig);
}

void Install() {
  struct sigaction sa {};
  sa.sa_handler = &OnEndingSignal;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < kSignals.size(); ++i) {
    (void)sys::Sigaction(kSignals[i], nullptr, &before[i]);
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
  if (any || !installed) return;
  for (size_t i = 0; i < kSignals.size(); ++i)
    if (before[i].sa_handler != SIG_IGN) (void)sys::Sigaction(kSignals[i], &before[i], nullptr);
  installed = false;
}

}  // namespace platform::endsignals
