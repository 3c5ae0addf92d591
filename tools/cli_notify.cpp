// SPDX-License-Identifier: MIT
// kemi_wlan_cli notify: what the wireless services' hooks call. It signals
// the process that holds the daemon's lock, never a pid a file names:
// up (SIGUSR1, after waiting for the named radios' control sockets) or down
// (SIGUSR2).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/clock.h"
#include "common/instance_lock.h"
#include "tools/cli.h"

namespace cli {

namespace {

constexpr int SOCKET_LOOK_MS = 100;

constexpr const char* RADIOS[] = {"wlan0", "wlan1", "wlan2", "wlan3", "wlan4", "wlan5"};

bool anyControlSocket() {
  char path[64];
  for (const char* radio : RADIOS)
    if (controlPathFind(radio, path)) return true;
  return false;
}

// Waits until every named radio (none named: any radio) has a control
// socket, or the bound passes; the first named radio still without one, or
// none.
const char* controlSocketsWait(char** ifnames, int count, int timeoutSec) {
  const long long deadline = kemi::monotonicMs() + timeoutSec * 1000LL;
  char path[64];
  while (count == 0 && !anyControlSocket() && kemi::monotonicMs() < deadline) usleep(SOCKET_LOOK_MS * 1000);
  for (int i = 0; i < count; ++i) {
    while (!controlPathFind(ifnames[i], path) && kemi::monotonicMs() < deadline) usleep(SOCKET_LOOK_MS * 1000);
    if (!controlPathFind(ifnames[i], path)) return ifnames[i];
  }
  return nullptr;
}

}  // namespace

int notifySend(const Options& options, const char* what, char** ifnames, int count) {
  const bool up = std::strcmp(what, "up") == 0;
  if (!up && std::strcmp(what, "down") != 0) return fail(USAGE, "notify takes up [IFNAME ...] or down, not '%s'", what);
  if (!up && count > 0) return fail(USAGE, "%s", "notify down takes no IFNAME");
  for (int i = 0; i < count; ++i)
    if (ifnameCheck(ifnames[i]) < 0) return UNKNOWN_IFNAME;
  // No daemon: nothing to wait for (a later one connects the radios itself).
  pid_t daemon = kemi::instanceLockHolder();
  if (daemon <= 0) return fail(UNREACHABLE, "%s", "kemi_wlan_daemon is not running: nothing to tell");
  // The hooks' services come up meanwhile: their sockets are waited for.
  const char* missing =
      up ? controlSocketsWait(ifnames, count, options.timeoutGiven ? options.timeoutSec : NOTIFY_WAIT_SEC) : nullptr;
  // The holder is asked again: the daemon may have been replaced meanwhile.
  daemon = kemi::instanceLockHolder();
  if (daemon <= 0) return fail(UNREACHABLE, "%s", "kemi_wlan_daemon is not running: nothing to tell");
  if (kill(daemon, up ? SIGUSR1 : SIGUSR2) != 0)
    return fail(UNREACHABLE, "cannot signal kemi_wlan_daemon (pid %d): %s", static_cast<int>(daemon),
                std::strerror(errno));
  // The radios that are there are connected all the same; the caller hears
  // of the one that is not.
  if (missing != nullptr)
    return fail(UNREACHABLE, "no hostapd or wpa_supplicant control socket for %s came; signalled all the same",
                missing);
  return OK;
}

}  // namespace cli
