// SPDX-License-Identifier: MIT
#include "base/diagnostics.h"

#include <cstdio>

namespace kemi {

void fatalReport(int line) { printf("FATAL ERROR in KEMI WLAN (%s, %d)\n", "kemi_wlan_daemon", line); }

}  // namespace kemi
