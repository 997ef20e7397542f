#pragma once

// The benchmarks' one clock and the two ways they read it.

#include <algorithm>
#include <chrono>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The shortest of `runs` runs of `f`, in milliseconds.
template <typename F>
double Best(int runs, F&& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, Ms(Clock::now() - start));
  }
  return best;
}

}  // namespace bench
