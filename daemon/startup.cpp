// SPDX-License-Identifier: MIT
#include "daemon/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "channel/message.h"
#include "channel/reply_sender.h"
#include "channel/socket_paths.h"
#include "base/clock.h"
#include "common/daemon_figures.h"
#include "common/radio_table.h"
#include "daemon/command_loop.h"
#include "daemon/daemon_status.h"
#include "daemon/notifications.h"
#include "daemon/pid_file.h"
#include "daemon/request_intake.h"
#include "daemon/restart_state.h"
#include "daemon/service_ready.h"
#include "kemi_wlan_common.h"
#include "radio/radio_connect.h"

namespace {

// A clean stop, once the loop has answered what was queued and removed the
// command socket: the radios' control connections closed as a reset does,
// and the lock file removed. A stop during a crash recovery leaves the pid
// file, so the next start recovers every radio again.
int daemonStop(int signum, bool recovered) {
  printf("%s; signum= %d: kemi_wlan_daemon stops\n", "main", signum);
  if (recovered) kemi::restartStateSave();
  stopSignalsRelease();  // the resets are vendor code
  for (const auto& row : radioInterface)
    if (row.wpaSocket != nullptr || row.fd != -1) fdHostapdReset(row.ifname);
  stopSignalsHold();
  if (recovered) kemi::instanceLockRemove();
  return 0;
}

}  // namespace

int kemiDaemonMain(int argc, char** argv) {
  // Each diagnostic line reaches a log file or pipe when it is printed.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  kemi::daemonFigures.startedS = kemi::monotonicS();
  kemi::daemonStatusBuild = kemi::statusTextBuild;
  if (mapperObjPtr == nullptr) kemiWlanFailSafeLoad();
  // One daemon at a time: a second leaves the first's socket alone.
  if (!kemi::instanceLockTake()) return 0;
  // The first reply's socket is there before any client can connect.
  kemi::replySocketPrepare();
  // A start that fails leaves no pid file: the next one is no crash recovery.
  if (fdDaemonSet(kemi::COMMAND_SOCKET_PATH, &fd_daemon_command) == -1) {
    kemi::instanceLockRemove();
    return 0;
  }
  // The loop accepts without waiting: no client can hold it in accept.
  fcntl(fd_daemon_command, F_SETFL, O_NONBLOCK);
  kemi::intakeListen(fd_daemon_command);
  kemi::replyDirectoryOpen();
  if (kemi::replyDirectoryShared())
    printf("%s; '/var/run' is writable by other users: one of them may take a client's reply path before the client "
           "makes it ==> cont...\n",
           "main");

  notificationHandlersInstall();
  // A crash recovers every radio; a planned restart those the last daemon had.
  bool recovered = true;
  if (argc == 2 && std::strncmp(argv[1], "1", 1) == 0) {
    kemi::restartStateDiscard();
    recovered = crashRecoveryRun();
    if (!recovered) printf("%s; stopped during the crash recovery: the next start recovers again\n", "main");
  } else {
    kemi::restartStateRestore();
  }
  // Units ordered after the daemon find it serving.
  kemi::serviceReadyTell();

  kemiDaemonStart();
  if (const int signum = notificationStopSignal(); signum != 0) return daemonStop(signum, recovered);
  // No object: the start failed, and leaves neither file.
  unlink(kemi::COMMAND_SOCKET_PATH);
  kemi::instanceLockRemove();
  return 1;
}
