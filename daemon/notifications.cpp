#include "daemon/notifications.h"

#include <unistd.h>

#include <cstdio>

#include "daemon/radio_table.h"
#include "radio/radio_connect.h"

namespace {

volatile sig_atomic_t hostapdUpPending = 0;
volatile sig_atomic_t hostapdDownPending = 0;
sigset_t waitMask;

void hostapdUpHandler(int signum) { hostapdUpPending = signum; }
void hostapdDownHandler(int signum) { hostapdDownPending = signum; }

void handlerInstall(int signum, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signum, &action, nullptr);
}

}  // namespace

void notificationHandlersInstall() {
  handlerInstall(SIGUSR1, hostapdUpHandler);
  handlerInstall(SIGUSR2, hostapdDownHandler);
  // A signal that arrives outside the wait stays pending until the wait
  // begins, so no notification is lost between taking the records and waiting.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGUSR2);
  sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  sigdelset(&waitMask, SIGUSR1);
  sigdelset(&waitMask, SIGUSR2);
}

const sigset_t* notificationWaitMask() { return &waitMask; }

void notificationsRun() {
  // Signals that came while a command ran are pending: take them now, so
  // their work runs before the next wait rather than after one more command.
  sigset_t blocked;
  sigprocmask(SIG_SETMASK, &waitMask, &blocked);
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
  if (hostapdUpPending != 0) {
    const int signum = hostapdUpPending;
    hostapdUpPending = 0;
    hostapdUpNotification(signum);
  }
  if (hostapdDownPending != 0) {
    const int signum = hostapdDownPending;
    hostapdDownPending = 0;
    hostapdDownNotification(signum);
  }
}

void hostapdUpNotification(int signum) {
  if (signum != SIGUSR1) return;
  for (const auto& row : radioInterface)
    if (fdHostapdSet(row.ifname) == -1) return;
}

void hostapdDownNotification(int signum) {
  if (signum != SIGUSR2) {
    printf("%s; ERROR: signum= %d (should be SIGUSR2= %d)\n", "hostapdDownNotification", signum, SIGUSR2);
    return;
  }
  printf("%s; disconnect connection for all existing interfaces\n", "hostapdDownNotification");
  for (const auto& row : radioInterface) {
    char hostapdPath[32];
    char supplicantPath[32];
    snprintf(hostapdPath, sizeof(hostapdPath), "%s%s", "/var/run/hostapd/", row.ifname);
    snprintf(supplicantPath, sizeof(supplicantPath), "%s%s", "/var/run/wpa_supplicant/", row.ifname);
    if (access(hostapdPath, F_OK) == 0 || access(supplicantPath, F_OK) == 0) continue;
    if (fdHostapdReset(row.ifname) == -1)
      printf("%s; fdHostapdReset failed, meaning that kemi_wlan_interface_connect (ifname= '%s') was not established "
             "==> cont...\n",
             "hostapdDownNotification", row.ifname);
  }
}

void crashRecoveryRun() {
  printf("%s; *** KEMI Daemon Crash Recovery *** KEMI tries to connect to hostapd/supplicant interfaces\n", "main");
  for (auto& row : radioInterface) {
    if (fdHostapdSet(row.ifname) == -1) {
      printf("%s; fdHostapdSet failed (ifname= '%s')\n", "main", row.ifname);
    } else {
      printf("%s; set isInterfaceUp to 'true'; ifname='%s'\n", "main", row.ifname);
      row.isInterfaceUp = 1;
    }
  }
}
