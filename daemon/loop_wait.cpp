// SPDX-License-Identifier: MIT
#include "daemon/loop_wait.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "common/daemon_figures.h"
#include "common/radio_table.h"
#include "daemon/notifications.h"
#include "daemon/request_intake.h"
#include "kemi_wlan_radio.h"

namespace kemi {

namespace {

// A failing wait is tried again after this long.
constexpr int WAIT_FAIL_PAUSE_MS = 100;

// Filled afresh by each wait in the order wake pipe, listening socket, intake, radios. The most it
// needs is 1 + 1 + (INTAKE_MAX + 1) + RADIO_COUNT, exactly its size. Readiness points into it, so
// its radios hold only until the next wait.
struct pollfd waitSet[3 + INTAKE_MAX + RADIO_COUNT];

}  // namespace

bool waitOnce(int listenfd, bool listening, bool withRadios, Readiness& r) {
  static bool failing = false;
  int count = 0;
  const int wake = notificationWakeFd();
  if (wake >= 0) waitSet[count++] = {wake, POLLIN, 0};
  const int commandAt = listening ? count : -1;
  if (listening) waitSet[count++] = {listenfd, POLLIN, 0};
  struct pollfd* kept = waitSet + count;
  const int keptCount = intakeWaitFill(kept, INTAKE_MAX + 1);
  count += keptCount;
  r.radios = waitSet + count;
  r.radioCount = 0;
  for (const auto& row : radioInterface)
    if (withRadios && row.fd != -1) waitSet[count + r.radioCount++] = {row.fd, POLLIN, 0};
  count += r.radioCount;
  const int timeout = intakeReady() ? 0 : intakeTimeoutMs();
  notificationWaitBegin();
  const int polled = poll(waitSet, static_cast<nfds_t>(count), timeout);
  notificationWaitEnd();
  if (polled < 0) {
    const int error = errno;
    if (error == EINTR) return false;
    if (!failing) printf("%s; poll() fail; errno= %d ('%s') ==> cont...\n", "kemiDaemonStart", error, strerror(error));
    failing = true;
    poll(nullptr, 0, WAIT_FAIL_PAUSE_MS);
    return false;
  }
  failing = false;
  r.wake = wake >= 0 && waitSet[0].revents != 0;
  r.command = commandAt >= 0 && waitSet[commandAt].revents != 0;
  intakeWaitTake(kept, keptCount);
  return true;
}

bool radioEventsWaiting(const Readiness& r) {
  for (int i = 0; i < r.radioCount; ++i)
    if ((r.radios[i].revents & POLLIN) != 0) return true;
  return false;
}

void radioEventsServe(const Readiness& r) {
  for (int i = 0; i < r.radioCount; ++i) {
    if ((r.radios[i].revents & POLLIN) == 0) continue;
    for (int index = 0; index < RADIO_COUNT; ++index) {
      if (radioInterface[index].fd != r.radios[i].fd) continue;
      daemonFigures.radios[index].events++;
      daemonFigures.radios[index].lastEventS = monotonicS();
      kemi_wlan_report_process(radioInterface[index].ifname);
    }
  }
}

}  // namespace kemi
