// SPDX-License-Identifier: MIT
// kemi_wlan_cli ctrl and events: one command to a radio's hostapd or
// wpa_supplicant control socket, or its events as they come, through the
// module's control-interface client and on a connection of our own.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/cli.h"
#include "wpa_ctrl.h"

namespace cli {

namespace {

constexpr std::size_t COMMAND_MAX = 4096;
constexpr std::size_t REPLY_MAX = 4096;
constexpr const char* LEVEL_NAMES[] = {"EXCESSIVE", "MSGDUMP", "DEBUG", "INFO", "WARNING", "ERROR"};

// The radio's control socket, found the way a radio connect finds it.
struct wpa_ctrl* controlOpen(const char* ifname, int* status) {
  char path[64];
  snprintf(path, sizeof(path), "/var/run/hostapd/%s", ifname);
  if (access(path, F_OK) != 0) snprintf(path, sizeof(path), "/var/run/wpa_supplicant/%s", ifname);
  if (access(path, F_OK) != 0) {
    *status = fail(UNREACHABLE, "no hostapd or wpa_supplicant control socket for %s", ifname);
    return nullptr;
  }
  struct wpa_ctrl* ctrl = wpa_ctrl_open(path);
  if (ctrl == nullptr) *status = fail(UNREACHABLE, "cannot open the control socket %s", path);
  return ctrl;
}

// The deadline also removes our connection's local socket file.
void deadlineWithLocalPath(int timeoutSec, struct wpa_ctrl* ctrl) {
  sockaddr_un local = {};
  socklen_t length = sizeof(local);
  getsockname(wpa_ctrl_get_fd(ctrl), reinterpret_cast<sockaddr*>(&local), &length);
  deadlineSet(timeoutSec, local.sun_path);
}

volatile sig_atomic_t interrupted = 0;
void interruptTake(int) { interrupted = 1; }

void eventPrint(const char* event, std::size_t length, bool json) {
  // "<N>TEXT": N is the priority level.
  int level = -1;
  std::size_t text = 0;
  if (length >= 3 && event[0] == '<' && event[1] >= '0' && event[1] <= '9' && event[2] == '>') {
    level = event[1] - '0';
    text = 3;
  }
  while (length > text && event[length - 1] == '\n') length--;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  char stamp[40];
  const std::size_t n = strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S", &local);
  snprintf(stamp + n, sizeof(stamp) - n, ".%03ld", now.tv_nsec / 1000000);
  const char* name = level >= 0 && level < 6 ? LEVEL_NAMES[level] : "-";
  if (json) {
    fprintf(results, "{\"time\": \"%s\", \"level\": %d, \"priority\": \"%s\", \"event\": ", stamp, level, name);
    jsonStringPrint(event + text, length - text);
    fputs("}\n", results);
  } else {
    fprintf(results, "%s <%d> %s %.*s\n", stamp, level, name, static_cast<int>(length - text), event + text);
  }
  fflush(results);
}

}  // namespace

int ctrlCommand(const Options& options, const char* ifname, char** words, int count) {
  if (ifnameCheck(ifname) < 0) return UNKNOWN_IFNAME;
  char command[COMMAND_MAX] = {};
  std::size_t used = 0;
  for (int i = 0; i < count; ++i) {
    const int n = snprintf(command + used, sizeof(command) - used, "%s%s", i > 0 ? " " : "", words[i]);
    if (n < 0 || used + static_cast<std::size_t>(n) >= sizeof(command)) return fail(USAGE, "the command is too long");
    used += static_cast<std::size_t>(n);
  }
  int status = OK;
  struct wpa_ctrl* ctrl = controlOpen(ifname, &status);
  if (ctrl == nullptr) return status;
  deadlineWithLocalPath(options.timeoutSec, ctrl);
  char reply[REPLY_MAX];
  size_t length = sizeof(reply) - 1;
  const int result = wpa_ctrl_request(ctrl, command, used, reply, &length, nullptr);
  deadlineSet(0, nullptr);
  wpa_ctrl_close(ctrl);
  if (result == -2) return fail(TIMED_OUT, "no reply from the control socket of %s in time", ifname);
  if (result != 0) return fail(FAILED, "'%s' to the control socket of %s failed", command, ifname);
  if (options.json) {
    fputs("{\"reply\": ", results);
    jsonStringPrint(reply, length);
    fputs("}\n", results);
  } else {
    textPrint(reply, length, true);
    if (length == 0 || reply[length - 1] != '\n') fputc('\n', results);
  }
  return OK;
}

int eventsWatch(const Options& options, const char* ifname) {
  if (ifnameCheck(ifname) < 0) return UNKNOWN_IFNAME;
  int status = OK;
  struct wpa_ctrl* ctrl = controlOpen(ifname, &status);
  if (ctrl == nullptr) return status;
  deadlineWithLocalPath(options.timeoutSec, ctrl);
  const int attached = wpa_ctrl_attach(ctrl);
  deadlineSet(0, nullptr);
  if (attached != 0) {
    wpa_ctrl_close(ctrl);
    return attached == -2 ? fail(TIMED_OUT, "no answer to ATTACH from the control socket of %s in time", ifname)
                          : fail(FAILED, "the control socket of %s refused ATTACH", ifname);
  }
  struct sigaction action = {};
  action.sa_handler = interruptTake;  // no SA_RESTART: the wait ends
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  long seen = 0;
  while (!interrupted && (options.count < 0 || seen < options.count)) {
    struct pollfd pfd = {wpa_ctrl_get_fd(ctrl), POLLIN, 0};
    if (poll(&pfd, 1, -1) < 0) continue;
    char event[REPLY_MAX];
    size_t length = sizeof(event);
    while ((options.count < 0 || seen < options.count) && wpa_ctrl_recv(ctrl, event, &length) == 0) {
      if (length > 0 && event[0] == '<') {
        eventPrint(event, length, options.json);
        seen++;
      }
      length = sizeof(event);
    }
  }
  // Closing is enough: the peer forgets a client whose socket has gone, and
  // a silent peer cannot hold the end of the watch.
  wpa_ctrl_close(ctrl);
  return OK;
}

}  // namespace cli
