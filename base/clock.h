// SPDX-License-Identifier: MIT
// The monotonic clock in milliseconds, for bounds and deadlines.
#pragma once

#include <time.h>

namespace kemi {

inline long long monotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace kemi
