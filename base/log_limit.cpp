// SPDX-License-Identifier: MIT
#include "base/log_limit.h"

#include <time.h>

#include <cstdio>
#include <cstring>

#include "base/text.h"

namespace kemi {

namespace {

constexpr int LOG_LINES_PER_SECOND = 10;
// All senders together, count lines included: a gateway's log lives in RAM.
constexpr int LOG_TOTAL_LINES_PER_SECOND = 100;
// Senders counted at once; the longest quiet one makes room for a new one.
constexpr int LOG_SENDERS_MAX = 32;

// The kinds' names in the order of LogKind, one after another (a table of
// pointers would cost the daemon a relocation for each).
constexpr char KIND_NAMES[] =
    "read out of range\0fields over their caps\0sender refused\0connections dropped\0reply connect() fail\0"
    "reply write() fail\0reply refused\0radio connect fail";
static_assert(namesCount(KIND_NAMES) == static_cast<int>(LogKind::count));

const char* kindName(LogKind kind) {
  const char* name = KIND_NAMES;
  for (int i = 0; i < static_cast<int>(kind); ++i) name += std::strlen(name) + 1;
  return name;
}

// Whose lines they are.
const char* kindFunction(LogKind kind) {
  if (kind == LogKind::replyConnect || kind == LogKind::replyWrite) return "kemi_wlan_command_ended_msg_send";
  if (kind == LogKind::replyRefused) return "kemi_wlan_command_ended_socket_wait";
  return "kemiDaemonStart";
}

// Zero is a free slot, so the table costs no file space.
struct Window {
  bool used;
  LogKind kind;
  uid_t sender;
  time_t second;
  int printed;
  int leftOut;
};
Window windows[LOG_SENDERS_MAX];
unsigned long leftOutTotal = 0;

// Lines of every kind and sender in the current second, and those left out
// for the total alone since its last count line.
struct Total {
  time_t second;
  int printed;
  unsigned long leftOut;
};
Total total;

time_t secondNow() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now.tv_sec;
}

// Whether one more line fits the total of this second; a new second starts
// with the count of what the total left out, when there is one.
bool totalAllows(time_t second) {
  if (total.second != second) {
    const unsigned long leftOut = total.leftOut;
    total = Total{second, 0, 0};
    if (leftOut > 0) {
      total.printed++;
      printf("%s; lines left out; kind= '%s', count= %lu ==> cont...\n", "kemiDaemonStart", "all senders", leftOut);
    }
  }
  if (total.printed >= LOG_TOTAL_LINES_PER_SECOND) return false;
  total.printed++;
  return true;
}

// A window's count line; past the total, its count joins the total's.
void leftOutReport(const Window& w, time_t second) {
  if (w.leftOut == 0) return;
  if (!totalAllows(second)) {
    total.leftOut += static_cast<unsigned long>(w.leftOut);
    return;
  }
  printf("%s; lines left out; kind= '%s', uid= %d, count= %d ==> cont...\n", kindFunction(w.kind), kindName(w.kind),
         static_cast<int>(w.sender), w.leftOut);
}

// The window of kind and sender in this second, its count line printed
// when it starts a new one.
Window& windowGet(LogKind kind, uid_t sender, time_t second) {
  Window* found = nullptr;
  Window* quietest = &windows[0];
  for (Window& w : windows) {
    if (w.used && w.kind == kind && w.sender == sender) {
      found = &w;
      break;
    }
    if (!w.used || (quietest->used && w.second < quietest->second)) quietest = &w;
  }
  if (found == nullptr) {
    if (quietest->used) leftOutReport(*quietest, second);
    *quietest = Window{true, kind, sender, second, 0, 0};
    return *quietest;
  }
  if (found->second != second) {
    leftOutReport(*found, second);
    *found = Window{true, kind, sender, second, 0, 0};
  }
  return *found;
}

}  // namespace

bool logAllowed(LogKind kind, uid_t sender) {
  const time_t second = secondNow();
  Window& w = windowGet(kind, sender, second);
  if (w.printed >= LOG_LINES_PER_SECOND) {
    w.leftOut++;
    leftOutTotal++;
    return false;
  }
  if (!totalAllows(second)) {
    total.leftOut++;
    leftOutTotal++;
    return false;
  }
  w.printed++;
  return true;
}

unsigned long logLinesLeftOut() { return leftOutTotal; }

}  // namespace kemi
