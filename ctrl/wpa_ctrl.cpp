// SPDX-License-Identifier: MIT
// Client side of the hostapd / wpa_supplicant control protocol.
#include "wpa_ctrl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/clock.h"
#include "base/file_status.h"
#include "base/text.h"
#include "ctrl/wpa_ctrl_handle.h"
#include "os.h"

namespace {

constexpr std::string_view ABSTRACT_MARKER = "@abstract:";
constexpr int REPLY_WAIT_MS = 10 * 1000;
constexpr long SEND_RETRY_WINDOW_SEC = 5;
constexpr size_t ATTACH_REPLY_SIZE = 10;
constexpr int LOCAL_PATH_SKIPS_MAX = 16;

// Process-wide count of opened sockets; with the pid it names the local path.
int openCounter = 0;

// Readiness of one descriptor, without a descriptor-set limit.
// 1 readable, 0 not within timeoutMs, -1 failed (errno set).
int readableWait(int fd, int timeoutMs) {
  struct pollfd pfd = {fd, POLLIN, 0};
  const int n = poll(&pfd, 1, timeoutMs);
  if (n < 0) return -1;
  // poll reports a bad descriptor as an event and leaves errno alone, so it is set here for the
  // caller.
  if (n > 0 && (pfd.revents & POLLNVAL) != 0) {
    errno = EBADF;
    return -1;
  }
  // An error or hangup also counts as readable, so that the recv that follows returns it.
  return n > 0 && (pfd.revents & (POLLIN | POLLERR | POLLHUP)) != 0 ? 1 : 0;
}

// removeLocal is for a socket already bound: before that, the path may belong to someone else. The
// unlink comes first because the path is stored in the handle being freed.
void handleFree(wpa_ctrl* ctrl, bool removeLocal) {
  if (removeLocal) unlink(ctrl->local_addr.sun_path);
  close(ctrl->s);
  std::free(ctrl);
}

}  // namespace

extern "C" {

// Binds a local path as well as connecting, since a datagram server needs an address to reply to.
// A cli_path that is not absolute is ignored in favour of /tmp. The handle is released with
// wpa_ctrl_close.
struct wpa_ctrl* wpa_ctrl_open2(const char* ctrl_path, const char* cli_path) {
  if (ctrl_path == nullptr) return nullptr;
  auto* ctrl = static_cast<wpa_ctrl*>(os_zalloc(sizeof(wpa_ctrl)));
  if (ctrl == nullptr) return nullptr;
  ctrl->s = socket(PF_UNIX, SOCK_DGRAM, 0);
  if (ctrl->s < 0) {
    std::free(ctrl);
    return nullptr;
  }
  ctrl->local_addr.sun_family = AF_UNIX;
  openCounter++;

  // A clash is first taken for a stale file and removed; a path that stays
  // taken (by another user's file, a directory) is skipped for a counter
  // value nobody can foresee, so no number of squatted paths stops this
  // process from opening.
  for (int attempt = 0, skipped = 0;; ++attempt) {
    const size_t room = sizeof(ctrl->local_addr.sun_path);
    int n;
    if (cli_path != nullptr && cli_path[0] == '/')
      n = snprintf(ctrl->local_addr.sun_path, room, "%s/wpa_ctrl_%d-%d", cli_path, static_cast<int>(getpid()),
                   openCounter);
    else
      n = snprintf(ctrl->local_addr.sun_path, room, "/tmp/wpa_ctrl_%d-%d", static_cast<int>(getpid()), openCounter);
    // snprintf returns the length it wanted, so room or more means the path was cut.
    if (n < 0 || static_cast<size_t>(n) >= room) {
      handleFree(ctrl, false);
      return nullptr;
    }
    if (bind(ctrl->s, reinterpret_cast<sockaddr*>(&ctrl->local_addr), sizeof(ctrl->local_addr)) == 0) break;
    if (errno == EADDRINUSE && attempt == 0) {
      unlink(ctrl->local_addr.sun_path);
      continue;
    }
    if (errno == EADDRINUSE && skipped < LOCAL_PATH_SKIPS_MAX) {
      skipped++;
      unsigned int unforeseen = 0;
      if (os_get_random(reinterpret_cast<unsigned char*>(&unforeseen), sizeof(unforeseen)) == 0)
        openCounter = static_cast<int>(unforeseen & 0x7fffffffU);
      else
        openCounter++;
      // The loop's increment turns this into 0, so the new name gets its own unlink and second
      // bind. With 16 skips, at most 17 names are tried.
      attempt = -1;
      continue;
    }
    handleFree(ctrl, false);
    return nullptr;
  }

  ctrl->dest_addr.sun_family = AF_UNIX;
  if (kemi::textBeginsWith(ctrl_path, ABSTRACT_MARKER)) {
    // A leading zero byte selects Linux's abstract namespace, where no file exists. The later
    // connect passes the whole structure, so the zero bytes after the name are part of it.
    ctrl->dest_addr.sun_path[0] = '\0';
    os_strlcpy(ctrl->dest_addr.sun_path + 1, ctrl_path + ABSTRACT_MARKER.size(),
               sizeof(ctrl->dest_addr.sun_path) - 1);
  } else if (os_strlcpy(ctrl->dest_addr.sun_path, ctrl_path, sizeof(ctrl->dest_addr.sun_path)) >=
             sizeof(ctrl->dest_addr.sun_path)) {
    handleFree(ctrl, true);
    return nullptr;
  }
  // Once connected, send needs no address, and datagrams from other senders are not delivered.
  if (connect(ctrl->s, reinterpret_cast<sockaddr*>(&ctrl->dest_addr), sizeof(ctrl->dest_addr)) < 0) {
    handleFree(ctrl, true);
    return nullptr;
  }

  // A full peer queue then makes send fail at once with EAGAIN, which the retry in wpaCtrlExchange
  // relies on. If the flag cannot be set, the handle is still returned.
  const int flags = fcntl(ctrl->s, F_GETFL);
  if (flags >= 0 && fcntl(ctrl->s, F_SETFL, flags | O_NONBLOCK) < 0) perror("fcntl(ctrl->s, O_NONBLOCK)");
  return ctrl;
}

struct wpa_ctrl* wpa_ctrl_open(const char* ctrl_path) { return wpa_ctrl_open2(ctrl_path, nullptr); }

void wpa_ctrl_close(struct wpa_ctrl* ctrl) {
  if (ctrl == nullptr) return;
  // Closing a bound Unix socket does not remove its file.
  unlink(ctrl->local_addr.sun_path);
  if (ctrl->s >= 0) close(ctrl->s);
  std::free(ctrl);
}

int wpa_ctrl_request(struct wpa_ctrl* ctrl, const char* cmd, size_t cmd_len, char* reply, size_t* reply_len,
                     void (*msg_cb)(char* msg, size_t len)) {
  return wpaCtrlExchange(ctrl, cmd, cmd_len, reply, reply_len, msg_cb, WPA_CTRL_PROTOCOL_BOUNDS);
}

int wpa_ctrl_attach(struct wpa_ctrl* ctrl) { return wpa_ctrl_attach_detach(ctrl, 1); }

int wpa_ctrl_detach(struct wpa_ctrl* ctrl) { return wpa_ctrl_attach_detach(ctrl, 0); }

// Takes one datagram: *reply_len is the buffer size going in and the received length coming out. A
// longer message is cut, no terminator is added, and an empty queue gives -1 on a non-blocking
// socket.
int wpa_ctrl_recv(struct wpa_ctrl* ctrl, char* reply, size_t* reply_len) {
  const ssize_t n = recv(ctrl->s, reply, *reply_len, 0);
  if (n < 0) return -1;
  *reply_len = static_cast<size_t>(n);
  return 0;
}

// A failed poll reads as nothing pending, while a socket error reads as pending.
int wpa_ctrl_pending(struct wpa_ctrl* ctrl) { return readableWait(ctrl->s, 0) == 1 ? 1 : 0; }

// For waiting in the caller's own poll; the handle still owns the descriptor.
int wpa_ctrl_get_fd(struct wpa_ctrl* ctrl) { return ctrl->s; }

}  // extern "C"

int wpa_ctrl_attach_detach(struct wpa_ctrl* ctrl, int attach) {
  return wpaCtrlAttachDetachBounded(ctrl, attach, WPA_CTRL_PROTOCOL_BOUNDS);
}

int wpaCtrlAttachDetachBounded(struct wpa_ctrl* ctrl, int attach, const WpaCtrlBounds& bounds) {
  char buf[ATTACH_REPLY_SIZE];
  size_t len = sizeof(buf);
  // Both command words are 6 bytes long. A timeout's -2 is passed on, while an answer other than
  // "OK\n" becomes -1.
  const int ret = wpaCtrlExchange(ctrl, attach ? "ATTACH" : "DETACH", 6, buf, &len, nullptr, bounds);
  if (ret < 0) return ret;
  if (len == 3 && std::memcmp(buf, "OK\n", 3) == 0) return 0;
  return -1;
}

int wpaCtrlExchange(struct wpa_ctrl* ctrl, const char* cmd, size_t cmd_len, char* reply, size_t* reply_len,
                    void (*msg_cb)(char* msg, size_t len), const WpaCtrlBounds& bounds) {
  const long long deadline = bounds.totalMs >= 0 ? kemi::monotonicMs() + bounds.totalMs : 0;
  struct os_timestamp started = {0, 0};
  bool refused = false;
  while (kemi::socketSend(ctrl->s, cmd, cmd_len, 0) < 0) {
    if (errno != EAGAIN && errno != EBUSY) return -1;
    if (!bounds.sendRetries) return -1;
    if (!refused) {
      os_get_reltime(&started);
      refused = true;
    } else {
      struct os_timestamp now;
      os_get_reltime(&now);
      long sec = now.sec - started.sec;
      long usec = now.usec - started.usec;
      if (usec < 0) {
        sec--;
        usec += 1000000;
      }
      if (sec > SEND_RETRY_WINDOW_SEC || (sec == SEND_RETRY_WINDOW_SEC && usec != 0)) return -1;
    }
    os_sleep(1, 0);
  }

  for (;;) {
    int ready;
    do {
      const long long left = deadline - kemi::monotonicMs();
      ready = bounds.totalMs < 0 ? readableWait(ctrl->s, REPLY_WAIT_MS)
                                 : left > 0 ? readableWait(ctrl->s, static_cast<int>(left)) : 0;
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    if (ready == 0) return -2;

    const ssize_t n = recv(ctrl->s, reply, *reply_len, 0);
    if (n < 0) return -1;
    size_t length = static_cast<size_t>(n);
    if (length > 0 && reply[0] == '<') {
      if (msg_cb != nullptr) {
        if (length == *reply_len) length--;
        reply[length] = '\0';
        msg_cb(reply, length);
      }
      continue;
    }
    *reply_len = length;
    return 0;
  }
}
