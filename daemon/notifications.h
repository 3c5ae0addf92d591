// SPDX-License-Identifier: MIT
// hostapd up/down notifications (SIGUSR1/SIGUSR2), the stop signals, and crash
// recovery.
#pragma once

#include <signal.h>

// Installs the two recording handlers, which wake the loop's wait, and makes
// a broken pipe an error rather than the end of the daemon.
void notificationHandlersInstall();
// The read end the loop waits on; readable after a signal.
int notificationWakeFd();
// Empties it.
void notificationWakeDrain();
// SIGTERM or SIGINT once one has arrived, else 0.
int notificationStopSignal();
// When the stop signal came, on the monotonic clock in ms (0: none yet).
long long notificationStopSignalledMs();
// During a stop, a storm of signals would take the daemon's time from it:
// the notification and stop signals are ignored while the stop waits and
// answers, and go to the handlers (which only record them) again while
// vendor code runs, so that what it starts gets them at their defaults.
void stopSignalsHold();
void stopSignalsRelease();
// Around the loop's wait, where a stop signal may ignore the rest at once.
void notificationWaitBegin();
void notificationWaitEnd();
// Runs the notifications recorded since the last call.
void notificationsRun();

void hostapdUpNotification(int signum);
void hostapdDownNotification(int signum);
// False when a stop signal ended it before every radio was tried.
bool crashRecoveryRun();
