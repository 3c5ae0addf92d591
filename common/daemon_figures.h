// SPDX-License-Identifier: MIT
// The daemon's figures for its status: one owner of plain counters, which
// the parts that see an event increment (nothing per command but that), and
// the builder of the status text, which only the daemon's own process has.
#pragma once

#include <cstddef>

#include "common/radio_table.h"

namespace kemi {

// The request the daemon answers itself with its status; compared over the
// whole name, never handed to the vendor.
constexpr const char* STATUS_FUNCTION = "kemi_wlan_daemon_status";

struct RadioFigures {
  unsigned long attaches;
  unsigned long events;
  long long lastEventS;       // monotonic seconds; 0: none yet
  char lastAttachError[48];   // the cause of the last failed attach; empty after a success
};

struct DaemonFigures {
  long long startedS;   // monotonic seconds
  bool recovery;        // crash recovery ran at this start
  int restored;         // radios attached again after a planned restart
  RadioFigures radios[RADIO_COUNT];
  unsigned long commandsOk;
  unsigned long commandsFailed;
  unsigned long refusedSender;
  unsigned long refusedGroup;
  unsigned long refusedCap;
  unsigned long refusedLimit;
  unsigned long droppedSilent;
  unsigned long repliesFailed;
  unsigned long notificationsUp;
  unsigned long notificationsDown;
};

extern DaemonFigures daemonFigures;

// Records why a radio's attach failed (a fixed text).
void radioAttachFailed(int index, const char* cause);
// A radio attached: its count, and no cause left standing.
void radioAttached(int index);

// In the daemon's process: writes the status text into text (size bytes,
// terminated) and gives its length; none elsewhere.
extern std::size_t (*daemonStatusBuild)(char* text, std::size_t size);

}  // namespace kemi
