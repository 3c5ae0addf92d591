// SPDX-License-Identifier: MIT
#include "daemon/notifications.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>

#include "common/daemon_figures.h"
#include "common/radio_table.h"
#include "radio/radio_connect.h"

namespace {

volatile sig_atomic_t hostapdUpPending = 0;
volatile sig_atomic_t hostapdDownPending = 0;
volatile sig_atomic_t stopPending = 0;
// Set while the loop only waits: no vendor code runs, so none can start a
// child that would inherit an ignored signal.
volatile sig_atomic_t onlyWaiting = 0;
// When the first stop signal came (CLOCK_MONOTONIC, ms): the stop's bound
// counts from it, whatever comes after.
volatile long long stopSignalledMs = 0;
// The handlers wake the loop's wait through this pipe, so no signal is ever
// blocked and nothing of it is inherited by what a command starts.
int wakePipe[2] = {-1, -1};

// Runs inside handlers, so it uses only write, which is async-signal-safe, and restores errno for
// the code it interrupted. A full pipe makes the write fail, which does no harm: the pipe is
// readable already.
void loopWake() {
  const int saved = errno;
  if (wakePipe[1] >= 0) (void)!write(wakePipe[1], "", 1);
  errno = saved;
}

void hostapdUpHandler(int signum) {
  hostapdUpPending = signum;
  loopWake();
}
void hostapdDownHandler(int signum) {
  hostapdDownPending = signum;
  loopWake();
}
// The first stop signal starts the stop; the stop runs no notification,
// and its waits count what is left of its bound whatever comes meanwhile.
void stopHandler(int signum) {
  if (stopPending == 0) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    stopSignalledMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    stopPending = signum;
    // Caught in the loop's wait, the rest of a storm is discarded at once
    // (sigaction is async-signal-safe); during vendor code the handlers stay.
    if (onlyWaiting != 0) stopSignalsHold();
    loopWake();
  }
}
// A handler, unlike SIG_IGN, is not inherited across exec: a write to a closed
// pipe or socket fails with EPIPE here, while programs that a command starts
// get the default.
void brokenPipeHandler(int) {}

void handlerInstall(int signum, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  // Interrupted reads and writes resume, but poll is not restarted and still returns EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signum, &action, nullptr);
}

}  // namespace

void notificationHandlersInstall() {
  if (pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
  stopSignalsRelease();
  struct sigaction pipeAction = {};
  sigaction(SIGPIPE, nullptr, &pipeAction);
  if (pipeAction.sa_handler == SIG_DFL) handlerInstall(SIGPIPE, brokenPipeHandler);
}

int notificationWakeFd() { return wakePipe[0]; }

// While the stop runs none of the vendor's code, the kernel discards the
// notification and stop signals unsent (cheapest, under emulation too); the
// handlers are back while vendor code runs, so that what it starts gets the
// defaults (exec resets a handler, never SIG_IGN). Async-signal-safe.
void stopSignalsHold() {
  struct sigaction ignored = {};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  sigaction(SIGUSR1, &ignored, nullptr);
  sigaction(SIGUSR2, &ignored, nullptr);
  sigaction(SIGTERM, &ignored, nullptr);
  sigaction(SIGINT, &ignored, nullptr);
}

void notificationWaitBegin() { onlyWaiting = 1; }

void notificationWaitEnd() { onlyWaiting = 0; }

void stopSignalsRelease() {
  handlerInstall(SIGUSR1, hostapdUpHandler);
  handlerInstall(SIGUSR2, hostapdDownHandler);
  handlerInstall(SIGTERM, stopHandler);
  handlerInstall(SIGINT, stopHandler);
}

int notificationStopSignal() { return stopPending; }

long long notificationStopSignalledMs() { return stopSignalledMs; }

// Belongs before notificationsRun: drained afterwards, it could swallow the byte of a signal that
// came after the flags were checked, and the loop would sleep on it.
void notificationWakeDrain() {
  char bytes[64];
  while (read(wakePipe[0], bytes, sizeof(bytes)) > 0) {
  }
}

void notificationsRun() {
  if (stopPending != 0) return;  // a stop runs no notification
  if (hostapdUpPending != 0) {
    const int signum = hostapdUpPending;
    hostapdUpPending = 0;
    kemi::daemonFigures.notificationsUp++;
    hostapdUpNotification(signum);
  }
  if (hostapdDownPending != 0) {
    const int signum = hostapdDownPending;
    hostapdDownPending = 0;
    kemi::daemonFigures.notificationsDown++;
    hostapdDownNotification(signum);
  }
}

// Connecting a radio whose peer is silent takes its attach's bound: a stop
// signal ends the round before the next radio.
void hostapdUpNotification(int signum) {
  if (signum != SIGUSR1) return;
  for (const auto& row : radioInterface)
    if (stopPending != 0 || fdHostapdSet(row.ifname) == -1) return;
}

void hostapdDownNotification(int signum) {
  if (signum != SIGUSR2) {
    printf("%s; ERROR: signum= %d (should be SIGUSR2= %d)\n", "hostapdDownNotification", signum, SIGUSR2);
    return;
  }
  printf("%s; disconnect connection for all existing interfaces\n", "hostapdDownNotification");
  for (int index = 0; index < RADIO_COUNT; ++index) {
    const RadioInterfaceRow& row = radioInterface[index];
    // The longer prefix takes 24 characters, so 32 bytes hold names of up to 7: "wlan0" makes 29
    // plus the terminator.
    char hostapdPath[32];
    char supplicantPath[32];
    snprintf(hostapdPath, sizeof(hostapdPath), "%s%s", "/var/run/hostapd/", row.ifname);
    snprintf(supplicantPath, sizeof(supplicantPath), "%s%s", "/var/run/wpa_supplicant/", row.ifname);
    // A socket file that was replaced since the connect counts as gone.
    if ((access(hostapdPath, F_OK) == 0 || access(supplicantPath, F_OK) == 0) &&
        radioControlFileState(index) != ControlFileState::replaced)
      continue;
    if (fdHostapdReset(row.ifname) == -1)
      printf("%s; fdHostapdReset failed, meaning that kemi_wlan_interface_connect (ifname= '%s') was not established "
             "==> cont...\n",
             "hostapdDownNotification", row.ifname);
  }
}

bool crashRecoveryRun() {
  kemi::daemonFigures.recovery = true;
  printf("%s; *** KEMI Daemon Crash Recovery *** KEMI tries to connect to hostapd/supplicant interfaces\n", "main");
  for (auto& row : radioInterface) {
    if (stopPending != 0) return false;
    if (fdHostapdSet(row.ifname) == -1) {
      printf("%s; fdHostapdSet failed (ifname= '%s')\n", "main", row.ifname);
    } else {
      printf("%s; set isInterfaceUp to 'true'; ifname='%s'\n", "main", row.ifname);
      row.isInterfaceUp = 1;
    }
  }
  return true;
}
