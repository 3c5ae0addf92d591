// hostapd up/down notifications (SIGUSR1/SIGUSR2) and crash recovery.
#pragma once

#include <signal.h>

// Installs the two recording handlers and blocks both signals outside the
// command loop's wait.
void notificationHandlersInstall();
// The mask for the loop's wait: both signals deliverable.
const sigset_t* notificationWaitMask();
// Runs the notifications recorded since the last call.
void notificationsRun();

void hostapdUpNotification(int signum);
void hostapdDownNotification(int signum);
void crashRecoveryRun();
