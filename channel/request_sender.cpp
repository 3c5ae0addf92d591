// SPDX-License-Identifier: MIT
// The client's request: sent to the daemon, or run in this process.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/diagnostics.h"
#include "base/file_status.h"
#include "base/log_text.h"
#include "base/peer_credentials.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "channel/message.h"
#include "channel/request_sender.h"
#include "common/instance_lock.h"
#include "common/standard_function.h"
#include "kemi_wlan_channel.h"

namespace {

constexpr const char* SELF = "kemi_wlan_function_perform";
constexpr int FATAL_LINE_REQUEST_LENGTH = 1210;
// The pause between connect tries while the daemon's backlog is full; a bound of 200 ms thus
// allows roughly 200 tries at most.
constexpr int BACKLOG_RETRY_MS = 1;

// The daemon runs as root, or as the user a build names: a command socket or
// a pid file of anyone else's (where other users may write /var/run) is not
// the daemon's, and no request goes there.
bool daemonUserServes(int sock, const char* funcName, const char* ifname) {
  constexpr uid_t DAEMON_UID = KEMI_DAEMON_UID;
  struct ucred peer = {};
  // The kernel tells the listener's user only on a connected socket, so this check has to follow
  // connect and precede the first byte sent.
  const bool peerKnown = kemi::peerCredentialsGet(sock, peer);
  struct stat pidFile;
  const bool pidFileThere = kemi::linkStatus(kemi::INSTANCE_LOCK_PATH, pidFile);
  // A missing pid file is accepted, one owned by another user is not: with DAEMON_UID 0, a peer of
  // uid 0 and a pid file of uid 1000 give a refusal. An unknown peer is refused too, and the line
  // below shows -1 for whatever could not be read.
  if (peerKnown && peer.uid == DAEMON_UID && (!pidFileThere || pidFile.st_uid == DAEMON_UID)) return true;
  printf("%s; not kemi_wlan_daemon's user (uid= %d): commandSocket uid= %d, pidFile uid= %d; funcName= '%s', "
         "ifname= '%s' ==> Abort!\n",
         SELF, static_cast<int>(DAEMON_UID), peerKnown ? static_cast<int>(peer.uid) : -1,
         pidFileThere ? static_cast<int>(pidFile.st_uid) : -1, kemi::LogText(funcName).c_str(),
         kemi::LogText(ifname).c_str());
  return false;
}

// Runs the function in this process in up to two steps: the first call fills a text buffer, the
// second parses that text into obj. A code without an output buffer takes only the first step,
// with a null buffer, and its result is returned as it is.
int locallyPerform(const char* funcName, const char* ifname, HelpObjList* obj, uint32_t code) {
  kemi::CBuffer<char> buffer;
  if (const std::size_t size = kemi::outputBufferSize(code); size != 0) {
    // kemi_wlan_standard_function is given no buffer size, so the room must follow from the code
    // alone, with the guard bytes added on top.
    buffer = kemi::CBuffer<char>::cleared(size + kemi::OUTPUT_BUFFER_GUARD);
    if (!buffer) {
      printf("%s; malloc 'buf' ERROR ==> cont...\n", SELF);
      return -1;
    }
  }
  int result = kemi_wlan_standard_function(funcName, ifname, obj, buffer.get(), code);
  if (result == -1) return -1;
  if (buffer) {
    // Reached only after the first call succeeded, so a failed one returns before obj's entries
    // are deleted here. The parse's result then replaces the first call's; replyResult treats a
    // daemon's buffer reply the same way.
    help_delObj(obj, 4, 2);
    result = kemi_wlan_standard_function(funcName, ifname, obj, buffer.get(), BUFFER_TO_OBJECT_FUNC);
  }
  return result;
}

// One record for the whole process, overwritten by each request that passes the user check. Until
// then known is false, and commandSocketReplaced reports no replacement.
kemi::CommandSocketFile lastSocketFile = {false, 0, 0, 0};

void socketFileRecord() {
  struct stat file;
  lastSocketFile = kemi::pathStatus(kemi::COMMAND_SOCKET_PATH, file)
                       ? kemi::CommandSocketFile{true, file.st_dev, file.st_ino, kemi::instanceLockHolder()}
                       : kemi::CommandSocketFile{false, 0, 0, 0};
}

}  // namespace

// The reference is to the live record, so a later request changes what an earlier caller sees
// through it.
const kemi::CommandSocketFile& kemi::lastRequestSocketFile() { return lastSocketFile; }

bool kemi::commandSocketReplaced(const CommandSocketFile& file) {
  if (!file.known) return false;
  struct stat now;
  // Device and inode together identify the file: a daemon started again makes a new socket file at
  // the same path, which differs in at least one of them.
  if (pathStatus(COMMAND_SOCKET_PATH, now)) return now.st_dev != file.device || now.st_ino != file.inode;
  // With the socket file gone, a lock still held by the same holder means the daemon is only
  // stopping and may yet answer. A holder of 0 was not known at the request, so nothing is
  // concluded from it.
  return file.holder != 0 && instanceLockHolder() != file.holder;
}

// Returns 0 once the request is written, which says nothing of its result: the answer comes over
// the separate reply socket. That socket must already listen, made with the same pid and ifname,
// because the daemon builds its path from these two and connects without waiting.
int kemi::requestSend(const char* funcName, const char* pid, const char* ifname, HelpObjList* obj, uint32_t code,
                      uint8_t interfaceUpRequired, int timeoutMs) {
  // With a bound the socket never waits: a full backlog is tried again, and a
  // full buffer waited for, until the bound has passed.
  const bool bounded = timeoutMs >= 0;
  // A control byte in a field would cross into the next line: nothing is sent.
  {
    // Only the caller's fields are checked; the two left blank are filled later from fixed texts.
    const kemi::RequestFields named{pid, funcName, ifname, "", ""};
    if (const char* field = kemi::requestFieldControlFind(named, kemi::requestLengthsMeasure(named))) {
      printf("%s; control character in a request field; field= '%s', funcName= '%s', ifname= '%s' ==> Abort!\n", SELF,
             field, kemi::LogText(funcName).c_str(), kemi::LogText(ifname).c_str());
      return -1;
    }
  }
  // One deadline covers both the connect tries and the wait for buffer room: 200 ms at clock 5000
  // gives 5200 for the two together. With a bound of 0, connect is still tried once.
  const long long deadline = bounded ? kemi::monotonicMs() + timeoutMs : 0;
  kemi::UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (bounded ? SOCK_NONBLOCK : 0), 0));
  if (!sock.valid()) {
    printf("%s; create socket fail; funcName= '%s', pid= '%s', ifname= '%s'; errno= %d ('%s')\n", SELF, funcName, pid,
           ifname, errno, strerror(errno));
    return -1;
  }
  auto closeEarly = [&]() {
    sock.closeReported([&](int, int error) {
      printf("%s; close() fail; funcName= '%s', pid= '%s', ifname= '%s'; errno= %d ('%s')\n", SELF, funcName, pid,
             ifname, error, strerror(error));
    });
  };

  sockaddr_un address;
  socklen_t addressLength = 0;
  kemi::socketAddressBuild(kemi::COMMAND_SOCKET_PATH, address, addressLength);
  int connected = connect(sock.get(), reinterpret_cast<sockaddr*>(&address), addressLength);
  // Only EAGAIN, a full backlog on a non-blocking socket, is worth another try; a missing or
  // refusing socket fails at once.
  while (connected != 0 && bounded && errno == EAGAIN && kemi::monotonicMs() < deadline) {
    poll(nullptr, 0, BACKLOG_RETRY_MS);
    connected = connect(sock.get(), reinterpret_cast<sockaddr*>(&address), addressLength);
  }
  if (connected != 0) {
    printf("%s; connect() fail; funcName= '%s', pid= '%s', ifname= '%s'; errno= %d ('%s')\n", SELF, funcName, pid,
           ifname, errno, strerror(errno));
    closeEarly();
    return -1;
  }
  if (!daemonUserServes(sock.get(), funcName, ifname)) {
    closeEarly();
    return -1;
  }
  // Recorded before the request goes out, so that the wait for its reply can tell whether this
  // daemon has since been replaced.
  socketFileRecord();

  int objectSize = 0;
  if (obj != nullptr) {
    objectSize = objSerializedStringLengthGet(obj);
    if (objectSize == -1) {
      printf("%s; objSerializedStringLengthGet returned error ==> Abort!\n", SELF);
      closeEarly();
      return -1;
    }
  }
  kemi::CBuffer<char> objectText;
  // A null obj or an empty serialization leaves objectText unset, and the request then carries no
  // payload.
  if (objectSize > 0) {
    objectText = kemi::CBuffer<char>::cleared(static_cast<std::size_t>(objectSize));
    if (!objectText) {
      printf("%s; failed to allocate wlObj string-buf ==> Abort!\n", SELF);
      closeEarly();
      return -1;
    }
    if (objToBuffSerialize(obj, objectText.get()) == -1) {
      printf("%s; objToBuffSerialize returned error ==> Abort!\n", SELF);
      closeEarly();
      return -1;
    }
  }

  // Both are fixed texts (the table's flagsString is a terminated literal).
  const char* flagsString = kemi::flagsStringFromCode(code).data();
  const char* upRequired = interfaceUpRequired ? "true" : "false";
  auto closeReported = [&]() {
    sock.closeReported([&](int, int error) {
      printf("%s; close() fail; funcName= '%s', pid= '%s', ifname= '%s', flagsString= '%s'; errno= %d ('%s')\n", SELF,
             funcName, pid, ifname, flagsString, error, strerror(error));
    });
  };

  const kemi::RequestFields fields{pid, funcName, ifname, flagsString, upRequired};
  const kemi::RequestLengths lengths = kemi::requestLengthsMeasure(fields);
  const std::size_t bufLength =
      kemi::requestLength(lengths, objectText ? static_cast<std::size_t>(objectSize) : std::size_t{0});
  // A request of exactly MAX_COMMAND_BUF_SIZE still passes.
  if (bufLength > MAX_COMMAND_BUF_SIZE) {
    printf("%s; bufLength (%d) > MAX_COMMAND_BUF_SIZE (%d) ==> Abort!\n", SELF, static_cast<int>(bufLength),
           MAX_COMMAND_BUF_SIZE);
    closeReported();
    kemi::fatalReport(FATAL_LINE_REQUEST_LENGTH);
    return -1;
  }
  // A field over its cap would be cut, or would shift the object text: the
  // request is refused whole.
  if (const kemi::FieldOverCap over = kemi::requestFieldOverCap(lengths); over.name != nullptr) {
    printf("%s; request field longer than its cap; field= '%s', cap= %d ==> Abort!\n", SELF, over.name,
           static_cast<int>(over.cap));
    closeReported();
    return -1;
  }
  auto text = kemi::CBuffer<char>::cleared(bufLength);
  if (!text) {
    printf("%s; failed to allocate 'buf' ==> Abort!\n", SELF);
    closeReported();
    return -1;
  }
  std::size_t length = kemi::requestLinesFormat(text.get(), bufLength, fields, lengths);
  if (objectText) {
    kemi::payloadAppend(text.get(), bufLength, objectText.get());
    // The length so far covered only the lines, so it is measured again with the object text,
    // never past bufLength.
    length = kemi::textLength(text.get(), bufLength);
  }

  // One write; a daemon that has already closed gives EPIPE, not a signal.
  ssize_t sent = kemi::socketSend(sock.get(), text.get(), length, MSG_NOSIGNAL);
  if (sent == -1 && bounded && errno == EAGAIN) {
    struct pollfd room = {sock.get(), POLLOUT, 0};
    const long long left = deadline - kemi::monotonicMs();
    // The send is tried once more at most. A bound already used up skips the poll, since a
    // negative timeout would make it wait without end.
    if (left > 0 && poll(&room, 1, static_cast<int>(left)) == 1)
      sent = kemi::socketSend(sock.get(), text.get(), length, MSG_NOSIGNAL);
  }
  if (sent == -1) {
    printf("%s; write() fail; pid= '%s', funcName= '%s', ifname= '%s', flagsString= '%s'; errno= %d ('%s')\n", SELF,
           pid, funcName, ifname, flagsString, errno, strerror(errno));
    closeReported();
    return -1;
  }
  // Closing loses no answer, as nothing is read from this connection.
  closeReported();
  return 0;
}

// A local call returns the function's own result, and uses neither pid nor interfaceUpRequired.
// Otherwise 0 means only that the request was sent, and the caller still has to wait for the
// reply.
extern "C" int kemi_wlan_function_perform(const char* funcName, const char* pid, const char* ifname,
                                          HelpObjList* obj, uint32_t outputGetCode, uint8_t local,
                                          uint8_t interfaceUpRequired) {
  if (funcName == nullptr) {
    printf("%s; invalid input parameter; funcName= NULL ==> Abort!\n", SELF);
    return -1;
  }
  if (ifname == nullptr) {
    printf("%s; invalid input parameter; ifname= NULL) ==> Abort!\n", SELF);
    return -1;
  }
  if (local) return locallyPerform(funcName, ifname, obj, outputGetCode);
  // The -1 sets no bound, so connect and the write may block on a busy daemon.
  return kemi::requestSend(funcName, pid != nullptr ? pid : "", ifname, obj, outputGetCode, interfaceUpRequired, -1);
}
