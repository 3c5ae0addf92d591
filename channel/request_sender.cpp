// SPDX-License-Identifier: MIT
// The client's request: sent to the daemon, or run in this process.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/diagnostics.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "channel/message.h"
#include "daemon/standard_function.h"
#include "channel/request_sender.h"
#include "kemi_wlan_channel.h"

namespace {

constexpr const char* SELF = "kemi_wlan_function_perform";
constexpr int FATAL_LINE_REQUEST_LENGTH = 1210;
constexpr std::size_t FLAGS_STRING_SIZE = 64;
constexpr std::size_t UP_REQUIRED_SIZE = 8;

int locallyPerform(const char* funcName, const char* ifname, HelpObjList* obj, uint32_t code) {
  kemi::CBuffer<char> buffer;
  if (const std::size_t size = kemi::outputBufferSize(code); size != 0) {
    buffer = kemi::CBuffer<char>::cleared(size + kemi::OUTPUT_BUFFER_GUARD);
    if (!buffer) {
      printf("%s; malloc 'buf' ERROR ==> cont...\n", SELF);
      return -1;
    }
  }
  int result = kemi_wlan_standard_function(funcName, ifname, obj, buffer.get(), code);
  if (result == -1) return -1;
  if (buffer) {
    help_delObj(obj, 4, 2);
    result = kemi_wlan_standard_function(funcName, ifname, obj, buffer.get(), BUFFER_TO_OBJECT_FUNC);
  }
  return result;
}

}  // namespace

int kemi::requestSend(const char* funcName, const char* pid, const char* ifname, HelpObjList* obj, uint32_t code,
                      uint8_t interfaceUpRequired, int timeoutMs) {
  kemi::UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) {
    printf("%s; create socket fail; funcName= '%s', pid= '%s', ifname= '%s'; errno= %d ('%s')\n", SELF, funcName, pid,
           ifname, errno, strerror(errno));
    return -1;
  }
  if (timeoutMs >= 0) {
    // Bounds the connect (a full backlog) and the write alike.
    const struct timeval bound = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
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
  if (connect(sock.get(), reinterpret_cast<sockaddr*>(&address), addressLength) != 0) {
    printf("%s; connect() fail; funcName= '%s', pid= '%s', ifname= '%s'; errno= %d ('%s')\n", SELF, funcName, pid,
           ifname, errno, strerror(errno));
    closeEarly();
    return -1;
  }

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

  char flagsString[FLAGS_STRING_SIZE];
  kemi::textCopy(flagsString, sizeof(flagsString), kemi::flagsStringFromCode(code).data());
  char upRequired[UP_REQUIRED_SIZE];
  kemi::textCopy(upRequired, sizeof(upRequired), interfaceUpRequired ? "true" : "false");
  auto closeReported = [&]() {
    sock.closeReported([&](int, int error) {
      printf("%s; close() fail; funcName= '%s', pid= '%s', ifname= '%s', flagsString= '%s'; errno= %d ('%s')\n", SELF,
             funcName, pid, ifname, flagsString, error, strerror(error));
    });
  };

  const kemi::RequestFields fields{pid, funcName, ifname, flagsString, upRequired};
  const std::size_t bufLength =
      kemi::requestLength(fields, objectText ? static_cast<std::size_t>(objectSize) : std::size_t{0});
  if (bufLength > MAX_COMMAND_BUF_SIZE) {
    printf("%s; bufLength (%d) > MAX_COMMAND_BUF_SIZE (%d) ==> Abort!\n", SELF, static_cast<int>(bufLength),
           MAX_COMMAND_BUF_SIZE);
    closeReported();
    kemi::fatalReport(FATAL_LINE_REQUEST_LENGTH);
    return -1;
  }
  // A field over its cap would be cut, or would shift the object text: the
  // request is refused whole.
  if (!kemi::requestFieldsWithinCaps(fields)) {
    printf("%s; request fields longer than bufLength (%d) ==> Abort!\n", SELF, static_cast<int>(bufLength));
    closeReported();
    return -1;
  }
  auto text = kemi::CBuffer<char>::cleared(bufLength);
  if (!text) {
    printf("%s; failed to allocate 'buf' ==> Abort!\n", SELF);
    closeReported();
    return -1;
  }
  kemi::requestLinesFormat(text.get(), bufLength, fields);
  if (objectText) kemi::payloadAppend(text.get(), bufLength, objectText.get());

  // One write; a daemon that has already closed gives EPIPE, not a signal.
  if (send(sock.get(), text.get(), kemi::textLength(text.get(), bufLength), MSG_NOSIGNAL) == -1) {
    printf("%s; write() fail; pid= '%s', funcName= '%s', ifname= '%s', flagsString= '%s'; errno= %d ('%s')\n", SELF,
           pid, funcName, ifname, flagsString, errno, strerror(errno));
    closeReported();
    return -1;
  }
  closeReported();
  return 0;
}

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
  return kemi::requestSend(funcName, pid != nullptr ? pid : "", ifname, obj, outputGetCode, interfaceUpRequired, -1);
}
