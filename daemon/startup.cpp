#include "daemon/startup.h"

#include <cstdio>
#include <cstring>

#include "channel/message.h"
#include "channel/socket_paths.h"
#include "daemon/command_loop.h"
#include "daemon/notifications.h"
#include "daemon/radio_table.h"
#include "kemi_wlan_common.h"

int kemiDaemonMain(int argc, char** argv) {
  // Each diagnostic line reaches a log file or pipe when it is printed.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  if (mapperObjPtr == nullptr) kemiWlanFailSafeLoad();
  if (fdDaemonSet(kemi::COMMAND_SOCKET_PATH, &fd_daemon_command) == -1) return 0;

  notificationHandlersInstall();
  if (argc == 2 && std::strncmp(argv[1], "1", 1) == 0) crashRecoveryRun();

  kemiDaemonStart();
  return 1;
}
