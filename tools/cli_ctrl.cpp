// SPDX-License-Identifier: MIT
// kemi_wlan_cli ctrl and events: one command to a radio's hostapd or
// wpa_supplicant control socket, or its events as they come, through the
// module's control-interface client and on a connection of our own.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
// Replies with which a peer refuses a command.
constexpr const char* PEER_REFUSALS[] = {"FAIL", "UNKNOWN COMMAND"};
// While no event comes, the watch looks this often whether its peer is there.
constexpr int PEER_CHECK_MS = 1000;

// The radio's control socket, found the way a radio connect finds it.
struct wpa_ctrl* controlOpen(const char* ifname, int* status, char (&path)[64]) {
  if (!controlPathFind(ifname, path)) {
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

// The identity of a control socket file; none when it is gone.
struct FileIdentity {
  bool there;
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity& o) const { return there == o.there && device == o.device && inode == o.inode; }
};
FileIdentity fileIdentity(const char* path) {
  struct stat file;
  if (stat(path, &file) != 0) return {false, 0, 0};
  return {true, file.st_dev, file.st_ino};
}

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
  // ISO 8601 with the zone's offset: 2026-12-23T21:15:18.042+01:00.
  char stamp[48];
  std::size_t n = strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S", &local);
  n += static_cast<std::size_t>(snprintf(stamp + n, sizeof(stamp) - n, ".%03ld", now.tv_nsec / 1000000));
  char zone[8];
  if (strftime(zone, sizeof(zone), "%z", &local) == 5)
    snprintf(stamp + n, sizeof(stamp) - n, "%.3s:%.2s", zone, zone + 3);
  const char* name = level >= 0 && level < 6 ? LEVEL_NAMES[level] : "-";
  if (json) {
    fprintf(results, "{\"time\": \"%s\", \"level\": %d, \"priority\": \"%s\", \"event\": ", stamp, level, name);
    jsonStringPrint(event + text, length - text);
    fputs("}\n", results);
  } else {
    fprintf(results, "%s <%d> %s ", stamp, level, name);
    textPrint(event + text, length - text, false);
    fputc('\n', results);
  }
  fflush(results);
}

// One command and its reply, skipping unsolicited messages, waiting as long
// as the command's deadline lets it (not the client's own ten seconds).
int commandRequest(struct wpa_ctrl* ctrl, const char* command, std::size_t length, char* reply,
                   std::size_t* replyLength) {
  const int fd = wpa_ctrl_get_fd(ctrl);
  if (send(fd, command, length, 0) < 0) return -1;
  for (;;) {
    struct pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, -1) < 0 && errno != EINTR) return -1;
    if ((pfd.revents & POLLIN) == 0) continue;
    const ssize_t received = recv(fd, reply, *replyLength, 0);
    if (received < 0) return -1;
    if (received > 0 && reply[0] == '<') continue;
    *replyLength = static_cast<std::size_t>(received);
    return 0;
  }
}

}  // namespace

bool controlPathFind(const char* ifname, char (&path)[64]) {
  snprintf(path, sizeof(path), "/var/run/hostapd/%s", ifname);
  if (access(path, F_OK) == 0) return true;
  snprintf(path, sizeof(path), "/var/run/wpa_supplicant/%s", ifname);
  return access(path, F_OK) == 0;
}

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
  char path[64];
  struct wpa_ctrl* ctrl = controlOpen(ifname, &status, path);
  if (ctrl == nullptr) return status;
  deadlineWithLocalPath(options.timeoutSec, ctrl);
  char reply[REPLY_MAX];
  size_t length = sizeof(reply) - 1;
  // The request's own bound is the --timeout's (its deadline ends the wait).
  const int result = commandRequest(ctrl, command, used, reply, &length);
  deadlineSet(0, nullptr);
  wpa_ctrl_close(ctrl);
  if (result != 0) return fail(FAILED, "'%s' to the control socket of %s failed", command, ifname);
  if (options.json) {
    fputs("{\"reply\": ", results);
    jsonStringPrint(reply, length);
    fputs("}\n", results);
  } else {
    textPrint(reply, length, true);
    if (length == 0 || reply[length - 1] != '\n') fputc('\n', results);
  }
  // The peer's own refusals fail the command.
  for (const char* refusal : PEER_REFUSALS)
    if (length >= std::strlen(refusal) && std::strncmp(reply, refusal, std::strlen(refusal)) == 0)
      return fail(FAILED, "the control socket of %s answered '%s' to '%s'", ifname, refusal, command);
  return OK;
}

int eventsWatch(const Options& options, const char* ifname) {
  if (ifnameCheck(ifname) < 0) return UNKNOWN_IFNAME;
  int status = OK;
  char path[64];
  struct wpa_ctrl* ctrl = controlOpen(ifname, &status, path);
  if (ctrl == nullptr) return status;
  const FileIdentity peer = fileIdentity(path);
  deadlineWithLocalPath(options.timeoutSec, ctrl);
  const int attached = wpa_ctrl_attach(ctrl);
  // The watch itself is bounded only by a --timeout given.
  if (!options.timeoutGiven) deadlineSet(0, nullptr);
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
    const int fd = wpa_ctrl_get_fd(ctrl);
    struct pollfd pfd = {fd, POLLIN, 0};
    // A peer that went away, or a new one at its path, sends nothing more;
    // one that died and left its file refuses the PING (its PONG is no event).
    if (poll(&pfd, 1, PEER_CHECK_MS) == 0 &&
        (!(fileIdentity(path) == peer) || (send(fd, "PING", 4, MSG_DONTWAIT) < 0 && errno != EAGAIN))) {
      wpa_ctrl_close(ctrl);
      return fail(PEER_GONE, "the control socket %s went away or was replaced", path);
    }
    char event[REPLY_MAX];
    size_t length = sizeof(event);
    while ((options.count < 0 || seen < options.count) && wpa_ctrl_recv(ctrl, event, &length) == 0) {
      if (length > 0 && event[0] == '<') {
        eventPrint(event, length, options.json);
        seen++;
        // A watch whose events cannot be written ends.
        if (fflush(results) != 0 || ferror(results)) {
          const int error = errno;
          wpa_ctrl_close(ctrl);
          resultsAbandon();
          return fail(FAILED, "cannot write the events: %s", std::strerror(error));
        }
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
