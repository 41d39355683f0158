#include "hostcomm/line.h"

#include "platform/console.h"

namespace hostcomm {
namespace {

NoteSink sink = nullptr;

}  // namespace

void SetNoteSink(NoteSink s) { sink = s; }

void Tell(const std::string& note) {
  if (sink != nullptr) {
    sink(note);
    return;
  }
  platform::console::EndLineIfNeeded();
  platform::console::WriteLine(note);
}

}  // namespace hostcomm
