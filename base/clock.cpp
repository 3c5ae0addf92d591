// SPDX-License-Identifier: MIT
#include "base/clock.h"

#include <time.h>

namespace kemi {

// Reads CLOCK_MONOTONIC, which setting the wall clock does not move, and drops fractions: 1 s and
// 999999 ns give 1000 ms.
long long monotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

long long monotonicS() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

}  // namespace kemi
