// SPDX-License-Identifier: MIT
#include "daemon/daemon_status.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/log_limit.h"
#include "base/log_text.h"
#include "base/text.h"
#include "common/daemon_figures.h"
#include "daemon/request_intake.h"
#include "radio/reply_bound.h"

#ifndef KEMI_VERSION
#define KEMI_VERSION ""
#endif
#ifdef KEMI_COMMAND_GROUP
constexpr const char* COMMAND_GROUP = KEMI_COMMAND_GROUP;
#else
constexpr const char* COMMAND_GROUP = "";
#endif

namespace kemi {

namespace {

// Appends lines; what does not fit is left out, the text stays terminated.
struct Lines {
  // The caller's buffer, not owned here. The used count leaves out the terminator and stays at or
  // below size - 1, so text + used is a valid place to write.
  char* text;
  std::size_t size;
  std::size_t used = 0;
  __attribute__((format(printf, 2, 3))) void add(const char* format, ...) {
    if (used + 1 >= size) return;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text + used, size - used, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it wrote, so a cut line must be clamped.
    // With size 16 and used 10, a 9-character line gives 19, used becomes 15, and later calls
    // return at once. A negative result leaves used as it was.
    if (n > 0) used = used + static_cast<std::size_t>(n) < size ? used + static_cast<std::size_t>(n) : size - 1;
  }
};

// The counters in the status's order, their names one after another; the
// log's count of lines left out is the log's own (no member).
constexpr char COUNTER_NAMES[] =
    "commands.ok\0commands.failed\0refused.sender\0refused.group\0refused.cap\0refused.limit\0dropped.silent\0"
    "replies.failed\0log.left_out\0notifications.up\0notifications.down";
constexpr unsigned long DaemonFigures::*COUNTERS[] = {
    &DaemonFigures::commandsOk,      &DaemonFigures::commandsFailed, &DaemonFigures::refusedSender,
    &DaemonFigures::refusedGroup,    &DaemonFigures::refusedCap,     &DaemonFigures::refusedLimit,
    &DaemonFigures::droppedSilent,   &DaemonFigures::repliesFailed,  nullptr,
    &DaemonFigures::notificationsUp, &DaemonFigures::notificationsDown,
};
static_assert(namesCount(COUNTER_NAMES) == sizeof(COUNTERS) / sizeof(COUNTERS[0]));

// Goes by the prefix of the operation mode, so longer modes that begin alike share one kind.
const char* kindOf(const RadioInterfaceRow& row) {
  if (textBeginsWith(row.operationMode, "AP")) return "ap";
  if (textBeginsWith(row.operationMode, "STA")) return "sta";
  return "";
}

}  // namespace

std::size_t statusTextBuild(char* text, std::size_t size) {
  if (size == 0) return 0;
  text[0] = '\0';
  Lines l{text, size};
  const long long now = monotonicS();
  const DaemonFigures& d = daemonFigures;
  // Lines that come together are added together.
  l.add("version=%s\npid=%d\nuptime_s=%lld\nrecovery=%d\nrestored=%d\ncommand_group=%s\n", KEMI_VERSION,
        static_cast<int>(getpid()), now - d.startedS, d.recovery ? 1 : 0, d.restored, LogText(COMMAND_GROUP).c_str());
  for (int i = 0; i < RADIO_COUNT; ++i) {
    const RadioInterfaceRow& row = radioInterface[i];
    const RadioFigures& r = d.radios[i];
    // Attached: the attach succeeded and the radio's descriptor is waited on
    // (a failed ATTACH may leave the vendor's handle in the row).
    const bool attached = row.fd != -1;
    const char* n = row.ifname;
    l.add("%s.attached=%d\n%s.up=%d\n%s.kind=%s\n%s.ctrl_path=%s\n%s.attaches=%lu\n%s.events=%lu\n", n,
          attached ? 1 : 0, n, row.isInterfaceUp != 0 ? 1 : 0, n, kindOf(row), n,
          textBeginsWith(row.ctrlPath, "NONE") ? "" : LogText(row.ctrlPath).c_str(), n, r.attaches, n, r.events);
    if (r.lastEventS != 0)
      l.add("%s.last_event_s=%lld\n", row.ifname, now - r.lastEventS);
    else
      l.add("%s.last_event_s=\n", row.ifname);
    l.add("%s.last_attach_error=%s\n", row.ifname, LogText(r.lastAttachError).c_str());
  }
  const char* name = COUNTER_NAMES;
  for (const auto counter : COUNTERS) {
    l.add("%s=%lu\n", name, counter != nullptr ? d.*counter : logLinesLeftOut());
    name += std::strlen(name) + 1;
  }
  l.add("limit.user_connections=%d\nlimit.total_connections=%d\nlimit.request_read_ms=%lld\nlimit.reply_wait_ms=%d\n",
        INTAKE_USER_MAX, INTAKE_MAX, INTAKE_REQUEST_READ_MS, PUBLIC_REPLY_TIMEOUT_MS);
  return l.used;
}

}  // namespace kemi
