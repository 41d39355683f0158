// The one monotonic clock: what a reading costs through the system-call
// table (the count of its kind, the fault check, the last reading kept),
// against a bare read of the same coarse clock, as the lines made before,
// and of the fine clock, which the console read. The lines read it for
// every character sent. Prints a Markdown section for bench/RESULTS.md.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/clock.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReads = 2'000'000;
constexpr int kRounds = 15;

volatile int64_t sink = 0;

int64_t BareMs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Nanoseconds per reading, the median of the rounds.
template <typename Read>
double PerRead(Read read) {
  std::vector<double> rounds;
  for (int r = 0; r < kRounds; ++r) {
    auto start = Clock::now();
    for (int i = 0; i < kReads; ++i) sink = sink + read();
    rounds.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kReads);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

}  // namespace

int main() {
  const double seam = PerRead([] { return platform::MonotonicMs(); });
  const double coarse = PerRead([] { return BareMs(CLOCK_MONOTONIC_COARSE); });
  const double fine = PerRead([] { return BareMs(CLOCK_MONOTONIC); });
  std::printf("### The monotonic clock (`clock_bench`)\n\n");
  std::printf("Nanoseconds per reading in milliseconds, the median of %d rounds of %d\n", kRounds, kReads);
  std::printf("reads: `platform::MonotonicMs()` through the system-call table (the coarse\n");
  std::printf("clock, read for every character the lines send) against bare\n");
  std::printf("`clock_gettime` reads of the coarse and the fine clock.\n\n");
  std::printf("| reading | ns per reading | ratio to the bare coarse clock |\n");
  std::printf("| --- | ---: | ---: |\n");
  std::printf("| `platform::MonotonicMs()` | %.1f | %.2f |\n", seam, seam / coarse);
  std::printf("| bare `CLOCK_MONOTONIC_COARSE` | %.1f | 1 |\n", coarse);
  std::printf("| bare `CLOCK_MONOTONIC` | %.1f | %.2f |\n\n", fine, fine / coarse);
  return 0;
}
