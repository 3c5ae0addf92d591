// SPDX-License-Identifier: MIT
#include "channel/reply_sender.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/diagnostics.h"
#include "base/file_status.h"
#include "base/log_limit.h"
#include "base/log_text.h"
#include "base/peer_credentials.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "channel/message.h"

namespace kemi {

namespace {

constexpr int FATAL_LINE_REPLY_LENGTH = 426;
constexpr const char* SELF = "kemi_wlan_command_ended_msg_send";

// The request's fields as a log line shows them, made in one place for all
// the lines that show them.
struct Shown {
  LogText funcName, pid, ifname, retVal;
  __attribute__((noinline)) Shown(const char* f, const char* p, const char* i, const char* r)
      : funcName(f), pid(p), ifname(i), retVal(r) {}
};

int replySocketMake() { return socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }
// The next reply's socket, made by replySocketPrepare (-1: none).
int spareSocket = -1;
// The reply sockets' directory (-1: not open), and whether other users may
// make files in it (as when it is not open).
int replyDirectory = -1;
bool directoryShared = true;
constexpr std::string_view REPLY_DIRECTORY = "/var/run/";

// Connects without waiting to the socket file at path: never through a
// symbolic link, never to anything but a socket, and with an owner given, only
// to that user's socket. -1 with errno set otherwise.
int pathConnect(int sock, const char* path, uid_t owner) {
  sockaddr_un address;
  socklen_t addressLength = 0;
  if (!socketAddressBuild(path, address, addressLength)) {
    errno = ENAMETOOLONG;  // never delivered to a cut path
    return -1;
  }
  struct stat file;
  if (!replyFileStat(path, file)) return -1;
  if (S_ISLNK(file.st_mode)) {
    errno = ELOOP;
    return -1;
  }
  if (!S_ISSOCK(file.st_mode)) {
    errno = ECONNREFUSED;
    return -1;
  }
  if (owner != ANY_OWNER && file.st_uid != owner) {
    errno = EACCES;
    return -1;
  }
  return connect(sock, reinterpret_cast<sockaddr*>(&address), addressLength);
}

// Connects to the very socket file the request's check opened, through its
// descriptor: a link or file put at the path since then is never reached.
int fileConnect(int sock, int file) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const int length = snprintf(address.sun_path, sizeof(address.sun_path), "/proc/self/fd/%d", file);
  return connect(sock, reinterpret_cast<sockaddr*>(&address),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<std::size_t>(length)));
}

int replyConnect(int sock, const char* path, const ReplyTarget& target) {
  int connected = -1;
  if (target.file >= 0) {
    connected = fileConnect(sock, target.file);
    // Without /proc the path is checked again instead.
    if (connected != 0 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0)
      connected = pathConnect(sock, path, target.owner);
  } else {
    connected = pathConnect(sock, path, target.owner);
  }
  if (connected != 0 || target.owner == ANY_OWNER || target.owner == 0) return connected;
  // The listener's own user, as the kernel saw it listen.
  struct ucred peer = {};
  if (!peerCredentialsGet(sock, peer) || peer.uid != target.owner) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

}  // namespace

// Looked at once, when the directory is opened: a directory that the
// process's own user owns and no one else may write can be opened to others
// only by that user or by root (a chmod or chown), neither of whom the
// check guards against; one that is shared at the start stays shared for the
// process's life. An administrator who opens it to others restarts the
// daemon, which then says so at its start.
void replyDirectoryOpen() {
  replyDirectory = open("/var/run", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat dir;
  directoryShared = replyDirectory < 0 || fstat(replyDirectory, &dir) != 0 || dir.st_uid != geteuid() ||
                    (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool replyDirectoryShared() { return directoryShared; }

bool replyFileStat(const char* path, struct stat& file) {
  if (replyDirectory >= 0 && textBeginsWith(path, REPLY_DIRECTORY)) {
    const char* name = path + REPLY_DIRECTORY.size();
    if (std::strchr(name, '/') == nullptr) return fstatat(replyDirectory, name, &file, AT_SYMLINK_NOFOLLOW) == 0;
  }
  return linkStatus(path, file);
}

void replySocketPrepare() {
  if (spareSocket < 0) spareSocket = replySocketMake();
}

bool replySocketReady() { return spareSocket >= 0; }

bool replySocketRelease() {
  if (spareSocket < 0) return false;
  close(std::exchange(spareSocket, -1));
  return true;
}

ReplyOutcome replySend(const char* funcName, const char* pid, const char* ifname, const char* retVal, HelpObjList* obj,
                       const char* buffer, const char* parsingMethod, const ReplyTarget& target) {
  const uid_t logSender = target.owner == ANY_OWNER ? 0 : target.owner;
  constexpr ReplyOutcome failed = ReplyOutcome::failed;
  // A process that makes its sockets ahead makes the next one before this
  // one is closed, so that its count of descriptors never dips.
  const bool ahead = spareSocket >= 0;
  kemi::UniqueFd sock(ahead ? std::exchange(spareSocket, -1) : replySocketMake());
  if (!sock.valid() && errno == EMFILE && target.file >= 0) {
    // Out of descriptors the reply checks the path instead.
    close(std::exchange(target.file, -1));
    sock = kemi::UniqueFd(replySocketMake());
  }
  if (!sock.valid()) {
    const int error = errno;
    const Shown shown(funcName, pid, ifname, retVal);
    printf("%s; create socket fail; funcName= '%s', pid= '%s', ifname= '%s'; errno= %d ('%s')\n", SELF,
           shown.funcName.c_str(), shown.pid.c_str(), shown.ifname.c_str(), error, strerror(error));
    return failed;
  }
  auto closeAndReport = [&]() {
    if (ahead) replySocketPrepare();
    sock.closeReported([&](int, int error) {
      const Shown shown(funcName, pid, ifname, retVal);
      printf("%s; close() fail; funcName= '%s', pid= '%s', ifname= '%s', retVal= '%s'; errno= %d ('%s')\n", SELF,
             shown.funcName.c_str(), shown.pid.c_str(), shown.ifname.c_str(), shown.retVal.c_str(), error,
             strerror(error));
    });
  };

  const kemi::ReplyFields fields{funcName, ifname, retVal, parsingMethod};
  const kemi::ReplyLengths lengths = kemi::replyLengthsMeasure(fields);
  std::size_t localBufLength = kemi::replyLengthWithoutPayload(lengths);
  const bool bufferPayload = buffer != nullptr && kemi::textBeginsWith(parsingMethod, kemi::BUFFER_OBJ_PARSING);
  const bool objectPayload = !bufferPayload && kemi::textBeginsWith(parsingMethod, kemi::OBJECT_PARSING);
  int objectSize = 0;
  // The buffer's text is measured once, with its cap, and its length passed on.
  const std::size_t bufferLength = bufferPayload ? kemi::textLength(buffer, kemi::BUFFER_TEXT_CAP) : 0;
  if (bufferPayload) {
    localBufLength += bufferLength + 1;
  } else if (objectPayload && obj != nullptr) {
    objectSize = objSerializedStringLengthGet(obj);
    if (objectSize == -1) {
      printf("%s; objSerializedStringLengthGet returned error ==> Abort!\n", SELF);
      closeAndReport();
      return failed;
    }
    localBufLength += static_cast<std::size_t>(objectSize > 0 ? objectSize : 0) + 1;
  }

  if (localBufLength > HOSTAPD_TO_KEMI_MSG_LENGTH) {
    printf("%s; localBufLength (%d) > HOSTAPD_TO_KEMI_MSG_LENGTH (%d) ==> Abort!\n", SELF,
           static_cast<int>(localBufLength), HOSTAPD_TO_KEMI_MSG_LENGTH);
    closeAndReport();
    kemi::fatalReport(FATAL_LINE_REPLY_LENGTH);
    return ReplyOutcome::overLimit;
  }

  auto text = kemi::CBuffer<char>::cleared(localBufLength);
  if (!text) {
    printf("%s; malloc fail\n", SELF);
    closeAndReport();
    return failed;
  }
  // A field over its cap would be cut, or would cut the payload: refused whole.
  std::size_t sendLength = kemi::replyLinesFormat(text.get(), localBufLength, fields, lengths);
  if (sendLength == 0) {
    printf("%s; reply fields longer than localBufLength (%d) ==> Abort!\n", SELF, static_cast<int>(localBufLength));
    closeAndReport();
    return failed;
  }

  if (kemi::textBeginsWith(retVal, kemi::QRV_SUCCESS)) {
    if (bufferPayload) {
      if (bufferLength > 0) sendLength = kemi::payloadPlace(text.get(), localBufLength, sendLength, buffer, bufferLength);
    } else if (objectPayload && obj != nullptr && objectSize > 0) {
      const std::size_t used = sendLength;
      if (used + 1 + static_cast<std::size_t>(objectSize) <= localBufLength) {
        text.get()[used] = '\n';
        if (objToBuffSerialize(obj, text.get() + used + 1) == -1) {
          printf("%s; objToBuffSerialize returned error ==> Abort!\n", SELF);
          closeAndReport();
          return failed;
        }
        sendLength = kemi::textLength(text.get(), localBufLength);
      }
    }
  }

  char path[kemi::REPLY_PATH_SIZE];
  kemi::replyPathBuild(ifname, pid, path);
  if (replyConnect(sock.get(), path, target) != 0) {
    const int error = errno;
    if (logAllowed(LogKind::replyConnect, logSender)) {
      const Shown shown(funcName, pid, ifname, retVal);
      printf("%s; connect() fail; funcName= '%s', pid= '%s', ifname= '%s', retVal= '%s'; errno= %d ('%s')\n", SELF,
             shown.funcName.c_str(), shown.pid.c_str(), shown.ifname.c_str(), shown.retVal.c_str(), error,
             strerror(error));
    }
    closeAndReport();
    return failed;
  }

  // Never waits: a peer that does not read gives EAGAIN, one that has gone EPIPE.
  if (socketSend(sock.get(), text.get(), sendLength, MSG_NOSIGNAL | MSG_DONTWAIT) == -1) {
    const int error = errno;
    if (logAllowed(LogKind::replyWrite, logSender)) {
      const Shown shown(funcName, pid, ifname, retVal);
      printf("%s; write() fail; pid= '%s', funcName= '%s', ifname= '%s'; errno= %d ('%s')\n", SELF, shown.pid.c_str(),
             shown.funcName.c_str(), shown.ifname.c_str(), error, strerror(error));
    }
    closeAndReport();
    return failed;
  }
  closeAndReport();
  return ReplyOutcome::sent;
}

}  // namespace kemi

int kemi_wlan_command_ended_msg_send(const char* funcName, const char* pid, const char* ifname, const char* retVal,
                                     HelpObjList* obj, const char* buffer, const char* parsingMethod) {
  const kemi::ReplyTarget anySocket;
  return kemi::replySend(funcName, pid, ifname, retVal, obj, buffer, parsingMethod, anySocket) ==
                 kemi::ReplyOutcome::sent
             ? 0
             : -1;
}
