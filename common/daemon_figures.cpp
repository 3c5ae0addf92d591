// SPDX-License-Identifier: MIT
#include "common/daemon_figures.h"

#include "base/text.h"

namespace kemi {

// Keeps the daemon's counters, zero at start as static storage, and each radio's attach record; an
// index out of range is ignored.
DaemonFigures daemonFigures;

std::size_t (*daemonStatusBuild)(char* text, std::size_t size) = nullptr;

void radioAttachFailed(int index, const char* cause) {
  if (index < 0 || index >= RADIO_COUNT) return;
  textCopy(daemonFigures.radios[index].lastAttachError, sizeof(daemonFigures.radios[index].lastAttachError), cause);
}

void radioAttached(int index) {
  if (index < 0 || index >= RADIO_COUNT) return;
  daemonFigures.radios[index].attaches++;
  daemonFigures.radios[index].lastAttachError[0] = '\0';
}

}  // namespace kemi
