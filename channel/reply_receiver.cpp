// SPDX-License-Identifier: MIT
#include "channel/reply_receiver.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/clock.h"
#include "base/file_status.h"
#include "base/log_limit.h"
#include "base/log_text.h"
#include "base/peer_credentials.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "channel/message.h"
#include "channel/request_sender.h"
#include "channel/socket_paths.h"
#include "common/daemon_figures.h"
#include "common/instance_lock.h"
#include "common/standard_function.h"
#include "kemi_wlan_channel.h"

int fd_daemon_command_ended = -1;

namespace {

constexpr const char* SELF = "kemi_wlan_command_ended_socket_wait";
// The daemon writes its reply right after connecting.
constexpr int REPLY_READ_TIMEOUT_MS = 1000;
// How often a waiting client asks whether the daemon still holds its lock.
constexpr int DAEMON_LOOK_MS = 1000;

// The reply must come from root, or from the user that owns the command
// socket when that file can be examined.
bool senderIsDaemonUser(int clientfd) {
  struct ucred credentials = {};
  if (!kemi::peerCredentialsGet(clientfd, credentials)) return false;
  if (credentials.uid == 0) return true;
  struct stat socketFile;
  const bool known = kemi::pathStatus(kemi::COMMAND_SOCKET_PATH, socketFile);
  if (known && credentials.uid == socketFile.st_uid) return true;
  if (kemi::logAllowed(kemi::LogKind::replyRefused, credentials.uid))
    printf("%s; reply from uid= %d, not the owner of '%s' (uid= %d) ==> cont...\n", SELF,
         static_cast<int>(credentials.uid), kemi::COMMAND_SOCKET_PATH, known ? static_cast<int>(socketFile.st_uid) : -1);
  return false;
}

// The path of the open reply socket's file, removed with the socket.
char replySocketPath[kemi::REPLY_PATH_SIZE];

void replySocketClose() {
  if (fd_daemon_command_ended != -1 && close(fd_daemon_command_ended) != 0)
    printf("%s; close() fail; fd_daemon_command_ended= %d; errno= %d ('%s')\n", SELF, fd_daemon_command_ended, errno,
           strerror(errno));
  fd_daemon_command_ended = -1;
  if (replySocketPath[0] != '\0') unlink(replySocketPath);
  replySocketPath[0] = '\0';
}

// The text of the last status reply taken.
char statusReply[kemi::REPLY_BUFFER_SIZE];

// The result of a matching reply.
int replyResult(const kemi::ReplyFields& f, const char* rcvBuf, std::size_t length, const char* funcName,
                const char* ifname, HelpObjList* obj) {
  if (kemi::textBeginsWith(f.retVal, kemi::QRV_FAILURE)) return -1;
  if (kemi::textBeginsWith(f.parsingMethod, kemi::NO_PARSING)) return 0;
  const std::size_t offset = static_cast<std::size_t>(
      stringLengthGet(f.funcName, 256) + stringLengthGet(f.ifname, 16) + stringLengthGet(f.retVal, 16) +
      stringLengthGet(f.parsingMethod, 32) + stringLengthGet("\n\n\n\n", 5));
  // Past the received text there is no payload.
  if (offset >= length) return 0;
  const char* payload = rcvBuf + offset;
  if (payload[0] == '\0') return 0;
  if (kemi::textBeginsWith(f.parsingMethod, kemi::OBJECT_PARSING)) {
    if (objToBuffDeSerialize(obj, payload) == -1) printf("%s; objToBuffDeSerialize returned error ==> Abort!\n", SELF);
    return 0;
  }
  if (kemi::textBeginsWith(f.parsingMethod, kemi::BUFFER_OBJ_PARSING)) {
    // The daemon's own status is kept for the caller, never handed to the vendor.
    if (std::strcmp(f.funcName, kemi::STATUS_FUNCTION) == 0) {
      kemi::textCopy(statusReply, sizeof(statusReply), payload);
      return 0;
    }
    help_delObj(obj, 4, 2);
    return kemi_wlan_standard_function(funcName, ifname, obj, const_cast<char*>(payload), BUFFER_TO_OBJECT_FUNC);
  }
  return 0;
}

}  // namespace

int commandEndedSocketWaitBounded(const char* funcName, const char* ifname, HelpObjList* obj, int timeoutMs,
                                  bool* daemonGone) {
  if (daemonGone != nullptr) *daemonGone = false;
  auto gone = [&]() {
    replySocketClose();
    if (daemonGone != nullptr) *daemonGone = true;
    return -1;
  };
  if (funcName == nullptr || ifname == nullptr) {
    printf("%s; invalid input parameter ==> Abort!\n", SELF);
    return -1;
  }
  if (fd_daemon_command_ended < 0) {
    printf("%s; fd_daemon_command_ended= %d ==> Abort!\n", SELF, fd_daemon_command_ended);
    return -1;
  }
  auto rcvBuf = kemi::CBuffer<char>(static_cast<char*>(std::malloc(kemi::REPLY_BUFFER_SIZE)));
  if (!rcvBuf) {
    printf("%s; malloc (rcv_buf) ERROR ==> Abort!\n", SELF);
    return -1;
  }
  const long long deadline = timeoutMs >= 0 ? kemi::monotonicMs() + timeoutMs : 0;

  for (;;) {
    // The wait is a poll with what is left of the bound, never a socket
    // timer (the kernel rounds those up), in slices of a second: between
    // them a daemon that has gone is noticed.
    int sliceMs = DAEMON_LOOK_MS;
    if (timeoutMs >= 0) {
      const long long left = deadline - kemi::monotonicMs();
      if (left <= 0) {
        // A late reply then finds no listener.
        replySocketClose();
        return -1;
      }
      if (left < sliceMs) sliceMs = static_cast<int>(left);
    }
    struct pollfd listener = {fd_daemon_command_ended, POLLIN, 0};
    const int polled = poll(&listener, 1, sliceMs);
    if (polled == 0) {
      if (sliceMs != DAEMON_LOOK_MS) continue;
      // Another daemon (killed and started again within the slice, say)
      // never answers a request the one before took; the one that took it,
      // stopping, answers or refuses it, its socket file gone meanwhile.
      const char* end = !kemi::instanceLockHeld() ? "stopped"
                        : kemi::commandSocketReplaced(kemi::lastRequestSocketFile()) ? "was replaced"
                        : nullptr;
      if (end == nullptr) continue;
      printf("%s; kemi_wlan_daemon %s before it answered; funcName= '%s', ifname= '%s' ==> Abort!\n", SELF, end,
             kemi::LogText(funcName).c_str(), kemi::LogText(ifname).c_str());
      return gone();
    }
    const int clientfd = polled < 0 ? -1 : accept4(fd_daemon_command_ended, nullptr, nullptr, SOCK_CLOEXEC);
    // A bounded wait goes on through signals, counting what is left of its
    // bound; the wait without one ends there, for its caller to decide.
    if (clientfd < 0 && timeoutMs >= 0 && errno == EINTR) continue;
    if (clientfd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)) continue;
    if (clientfd < 0) {
      printf("%s; ERROR: accept() received; clientfd= %d; errno= %d ('%s') ==> Abort!\n", SELF, clientfd, errno,
             strerror(errno));
      replySocketClose();
      return -1;
    }
    kemi::UniqueFd client(clientfd);
    auto clientClose = [&]() {
      client.closeReported([&](int, int error) {
        printf("%s; close() fail; funcName= '%s', ifname= '%s'; errno= %d ('%s')\n", SELF, funcName, ifname, error,
               strerror(error));
      });
    };
    // Nothing is read from a sender that may not answer: it costs the wait nothing.
    if (!senderIsDaemonUser(client.get())) {
      clientClose();
      continue;
    }

    // The daemon writes its reply right after connecting.
    ssize_t received = recv(client.get(), rcvBuf.get(), kemi::REPLY_BUFFER_SIZE, MSG_DONTWAIT);
    const bool waiting = received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    struct pollfd pfd = {client.get(), POLLIN, 0};
    int readBoundMs = REPLY_READ_TIMEOUT_MS;
    if (timeoutMs >= 0)
      readBoundMs = static_cast<int>(std::min<long long>(readBoundMs, std::max(0LL, deadline - kemi::monotonicMs())));
    if (waiting && poll(&pfd, 1, readBoundMs) == 1)
      received = read(client.get(), rcvBuf.get(), kemi::REPLY_BUFFER_SIZE);
    if (received == -1 && !(waiting && pfd.revents == 0))
      printf("%s; read() fail; errno= %d ('%s')\n", SELF, errno, strerror(errno));
    clientClose();

    if (!kemi::receivedLengthAccepted(received, kemi::REPLY_BUFFER_SIZE)) {
      printf("%s; ERROR: read() returned buffer size (%d) out of range (1 <-> %d) ==> cont...\n", SELF,
             static_cast<int>(received), HOSTAPD_TO_KEMI_MSG_LENGTH);
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(received);
    rcvBuf.get()[length] = '\0';
    auto copy = kemi::CBuffer<char>::cleared(length + 1);
    if (!copy) {
      printf("%s; strdup() failed ==> cont...\n", SELF);
      continue;
    }
    std::memcpy(copy.get(), rcvBuf.get(), length);
    kemi::ReplyFields f;
    if (!kemi::replyFieldsSplit(copy.get(), length, f)) {
      printf("%s; funcNameReceived and/or ifnameReceived and/or retVal and/or parsingMethod is NULL ==> cont...\n",
             SELF);
      continue;
    }
    if (!kemi::textBeginsWith(f.funcName, funcName) || !kemi::textBeginsWith(f.ifname, ifname)) {
      printf("%s; ERROR: No match between message received and the message we are waiting for ==> cont... "
             "(funcNameReceived= '%s', funcName= '%s', ifnameReceived= '%s', ifname= '%s', retVal= '%s')\n",
             SELF, kemi::LogText(f.funcName).c_str(), kemi::LogText(funcName).c_str(), kemi::LogText(f.ifname).c_str(),
             kemi::LogText(ifname).c_str(), kemi::LogText(f.retVal).c_str());
      continue;
    }
    const int result = replyResult(f, rcvBuf.get(), length, funcName, ifname, obj);
    replySocketClose();
    return result;
  }
}

extern "C" int kemi_wlan_command_ended_socket_create(const char* pid, const char* ifname) {
  if (fd_daemon_command_ended >= 0) return 0;
  char path[kemi::REPLY_PATH_SIZE];
  kemi::replyPathBuild(ifname, pid, path);
  // Only this user (and the daemon, as root) can connect to the reply socket,
  // and a live one of another process is never taken over.
  const int made = kemi::listeningSocketMake(path, &fd_daemon_command_ended, 0600, kemi::Replace::staleOnly);
  if (made == -2) {
    printf("%s; reply socket held by another listener; path= '%s' ==> Abort!\n", "kemi_wlan_command_ended_socket_create",
           path);
    return -1;
  }
  if (made == -1) {
    printf("%s; ERROR; fd_daemon_command_ended= %d\n", "kemi_wlan_command_ended_socket_create",
           fd_daemon_command_ended);
    return -1;
  }
  kemi::textCopy(replySocketPath, sizeof(replySocketPath), path);
  return 0;
}

void commandEndedSocketClose() { replySocketClose(); }

const char* statusReplyText() { return statusReply; }

extern "C" int kemi_wlan_command_ended_socket_wait(const char* funcName, const char* ifname, HelpObjList* obj) {
  // The reply's result (a vendor's parse of a buffer may give any number);
  // a daemon gone before it answered is -1.
  return commandEndedSocketWaitBounded(funcName, ifname, obj, -1);
}
