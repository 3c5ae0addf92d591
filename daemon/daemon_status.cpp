// SPDX-License-Identifier: MIT
#include "daemon/daemon_status.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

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

// Appends one line; what does not fit is left out, the text stays terminated.
struct Lines {
  char* text;
  std::size_t size;
  std::size_t used = 0;
  __attribute__((format(printf, 2, 3))) void add(const char* format, ...) {
    if (used + 1 >= size) return;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text + used, size - used, format, args);
    va_end(args);
    if (n > 0) used = used + static_cast<std::size_t>(n) < size ? used + static_cast<std::size_t>(n) : size - 1;
  }
};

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
  const long long now = monotonicMs();
  const DaemonFigures& d = daemonFigures;
  l.add("version=%s\n", KEMI_VERSION);
  l.add("pid=%d\n", static_cast<int>(getpid()));
  l.add("uptime_s=%lld\n", (now - d.startedMs) / 1000);
  l.add("recovery=%d\n", d.recovery ? 1 : 0);
  l.add("restored=%d\n", d.restored);
  l.add("command_group=%s\n", LogText(COMMAND_GROUP).c_str());
  for (int i = 0; i < RADIO_COUNT; ++i) {
    const RadioInterfaceRow& row = radioInterface[i];
    const RadioFigures& r = d.radios[i];
    // Attached: the attach succeeded and the radio's descriptor is waited on
    // (a failed ATTACH may leave the vendor's handle in the row).
    const bool attached = row.fd != -1;
    l.add("%s.attached=%d\n", row.ifname, attached ? 1 : 0);
    l.add("%s.up=%d\n", row.ifname, row.isInterfaceUp != 0 ? 1 : 0);
    l.add("%s.kind=%s\n", row.ifname, kindOf(row));
    l.add("%s.ctrl_path=%s\n", row.ifname, textBeginsWith(row.ctrlPath, "NONE") ? "" : LogText(row.ctrlPath).c_str());
    l.add("%s.attaches=%lu\n", row.ifname, r.attaches);
    l.add("%s.events=%lu\n", row.ifname, r.events);
    if (r.lastEventMs != 0)
      l.add("%s.last_event_s=%lld\n", row.ifname, (now - r.lastEventMs) / 1000);
    else
      l.add("%s.last_event_s=\n", row.ifname);
    l.add("%s.last_attach_error=%s\n", row.ifname, LogText(r.lastAttachError).c_str());
  }
  l.add("commands.ok=%lu\n", d.commandsOk);
  l.add("commands.failed=%lu\n", d.commandsFailed);
  l.add("refused.sender=%lu\n", d.refusedSender);
  l.add("refused.group=%lu\n", d.refusedGroup);
  l.add("refused.cap=%lu\n", d.refusedCap);
  l.add("refused.limit=%lu\n", d.refusedLimit);
  l.add("dropped.silent=%lu\n", d.droppedSilent);
  l.add("replies.failed=%lu\n", d.repliesFailed);
  l.add("log.left_out=%lu\n", logLinesLeftOut());
  l.add("notifications.up=%lu\n", d.notificationsUp);
  l.add("notifications.down=%lu\n", d.notificationsDown);
  l.add("limit.user_connections=%d\n", INTAKE_USER_MAX);
  l.add("limit.total_connections=%d\n", INTAKE_MAX);
  l.add("limit.request_read_ms=%lld\n", INTAKE_REQUEST_READ_MS);
  l.add("limit.reply_wait_ms=%d\n", PUBLIC_REPLY_TIMEOUT_MS);
  return l.used;
}

}  // namespace kemi
