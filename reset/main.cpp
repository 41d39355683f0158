// telreset LETTER: renews the expired access of the caller on line.
#include "reset/reset.h"
#include "reset/startup.h"
#include "util/version.h"

namespace {

constexpr const char* kUsage =
    "usage: telreset LETTER\n"
    "Run in the folder of CONFIG.SL2 (or with RADEV naming it): when the\n"
    "access of the caller on line has expired, applies access preset LETTER\n"
    "(A to L) with a new expiry date. Prints nothing unless something\n"
    "fails. See telreset(1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (util::AnswerHelpOrVersion(argc, argv, "telreset", kUsage)) return 0;
  reset::StartModules();
  reset::RunReset(argc, argv);
}
