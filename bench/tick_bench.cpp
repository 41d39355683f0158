// What a tick wait costs: the processor time a TickDelay uses on each of the
// three clocks, as a share of its length, and how far that length strays from
// the ticks asked for. Run alone on a quiet machine; each 100-tick wait lasts
// about 5.5 seconds.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>

#include "host/tickdelay.h"
#include "platform/clock.h"

namespace {

double Seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_TickDelay(benchmark::State& state) {
  host::TickDelayStartup();
  host::DelayMethod = static_cast<uint8_t>(state.range(0));
  auto ticks = static_cast<int16_t>(state.range(1));
  double cpu = 0, wall = 0, worstStray = 0;
  for (auto _ : state) {
    double c0 = Seconds(CLOCK_PROCESS_CPUTIME_ID), w0 = Seconds(CLOCK_MONOTONIC);
    host::TickDelay(ticks);
    double c = Seconds(CLOCK_PROCESS_CPUTIME_ID) - c0, w = Seconds(CLOCK_MONOTONIC) - w0;
    state.SetIterationTime(w);
    cpu += c;
    wall += w;
    // The wait starts at the clock's next change, so up to one step of the
    // clock comes before it by design; the stray is measured against that.
    double stray = w / platform::kTickSeconds - ticks;
    if (stray < 0) stray = -stray;
    if (stray > worstStray) worstStray = stray;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["cpu_pct"] = 100.0 * cpu / wall;
  state.counters["ticks"] = wall / n / platform::kTickSeconds;
  state.counters["worst_stray_ticks"] = worstStray;
}

// Methods: 0 clock services, 1 DOS hundredths, 2 BIOS tick count.
BENCHMARK(BM_TickDelay)
    ->ArgNames({"method", "ticks"})
    ->Args({0, 100})
    ->Args({1, 100})
    ->Args({2, 100})
    ->Args({0, 9})
    ->Args({1, 9})
    ->Args({2, 9})
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
