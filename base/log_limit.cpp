// SPDX-License-Identifier: MIT
#include "base/log_limit.h"

#include <time.h>

#include <cstdio>

namespace kemi {

namespace {

constexpr int LOG_LINES_PER_SECOND = 10;
constexpr const char* KIND_NAMES[] = {"read out of range", "fields over their caps", "sender refused",
                                      "connections dropped", "reply connect() fail", "reply write() fail"};
static_assert(sizeof(KIND_NAMES) / sizeof(KIND_NAMES[0]) == static_cast<int>(LogKind::count));

struct Window {
  time_t second = 0;
  int printed = 0;
  int leftOut = 0;
};
Window windows[static_cast<int>(LogKind::count)];

}  // namespace

bool logAllowed(LogKind kind) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  Window& w = windows[static_cast<int>(kind)];
  if (now.tv_sec != w.second) {
    if (w.leftOut > 0)
      printf("%s; %d lines of kind '%s' left out ==> cont...\n", "kemiDaemonStart", w.leftOut,
             KIND_NAMES[static_cast<int>(kind)]);
    w = Window{now.tv_sec, 0, 0};
  }
  if (w.printed < LOG_LINES_PER_SECOND) {
    w.printed++;
    return true;
  }
  w.leftOut++;
  return false;
}

}  // namespace kemi
