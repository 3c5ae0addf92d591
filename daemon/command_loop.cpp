#include "daemon/command_loop.h"

#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/text.h"
#include "base/unique_fd.h"
#include "channel/message.h"
#include "channel/reply_sender.h"
#include "daemon/notifications.h"
#include "daemon/radio_table.h"
#include "daemon/standard_function.h"
#include "help_objlist.h"
#include "kemi_wlan_common.h"
#include "kemi_wlan_radio.h"
#include "radio/radio_connect.h"

namespace {

constexpr const char* SELF = "kemiDaemonStart";
// A client writes its whole request right after connecting; a connection
// silent for longer is dropped like a failed read.
constexpr int REQUEST_READ_TIMEOUT_MS = 1000;
constexpr std::size_t RET_VAL_BUFFER_SIZE = 16;
constexpr std::size_t PARSING_METHOD_BUFFER_SIZE = 32;

char requestBuffer[kemi::REQUEST_BUFFER_SIZE];
char retValBuffer[RET_VAL_BUFFER_SIZE];
char parsingMethodBuffer[PARSING_METHOD_BUFFER_SIZE];
fd_set waitSet;

HelpObjList* objectCreate() {
  auto* obj = static_cast<HelpObjList*>(help_calloc(1, sizeof(HelpObjList), "help_objlist", 99));
  if (obj == nullptr) return nullptr;
  obj->list.next = &obj->list;
  obj->list.prev = &obj->list;
  return obj;
}

void objectCreateFailureReport() {
  if (unkemi_wlan_common_6xLogLevel >= 2) {
    if ((unkemi_wlan_common_6xLogType & 1) != 0)
      syslog(LOG_CRIT, "kemi_wlan_common_6x{%s, %d}: malloc failed\n", "HELP_CREATE_OBJ", 102);
    if ((unkemi_wlan_common_6xLogType & 2) != 0)
      consoleLogWrite("\33[31m", "CRITICAL", "kemi_wlan_common_6x{%s, %d}: malloc failed\n", "HELP_CREATE_OBJ", 102);
  }
  printf("%s; create object ERROR ('wlObj') ==> Abort!\n", SELF);
}

void fieldFill(char* field, std::size_t size, std::string_view text) {
  std::memset(field, 0, size);
  kemi::textCopy(field, size, text.data());
}

// Process id of the connecting client, or -1.
int senderPidGet(int clientfd) {
  struct ucred credentials = {};
  socklen_t length = sizeof(credentials);
  if (getsockopt(clientfd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return -1;
  return credentials.pid;
}

// The request's pid field must name the process that sent it, so that a
// reply is delivered only to its sender's reply socket.
bool senderMatches(const char* pid, int senderPid) {
  char expected[kemi::PID_TEXT_SIZE];
  snprintf(expected, sizeof(expected), "%d", senderPid);
  if (senderPid > 0 && std::strcmp(pid, expected) == 0) return true;
  printf("%s; pid= '%.16s' is not the sender's process id (%d) ==> cont...\n", SELF, pid, senderPid);
  return false;
}

// Reads the request of one accepted connection; the received length, or -1.
ssize_t requestRead(kemi::UniqueFd& client) {
  std::memset(requestBuffer, 0, sizeof(requestBuffer));
  ssize_t received = -1;
  struct pollfd pfd = {client.get(), POLLIN, 0};
  if (poll(&pfd, 1, REQUEST_READ_TIMEOUT_MS) == 1) received = read(client.get(), requestBuffer, sizeof(requestBuffer));
  client.closeReported([](int fd, int error) {
    printf("%s; close() fail; clientfd= %d; errno= %d ('%s')\n", SELF, fd, error, strerror(error));
  });
  return received;
}

void genericCommandRun(const kemi::RequestFields& f, int index, std::size_t received, HelpObjList* wlObj) {
  if (kemi::textBeginsWith(f.interfaceUpRequired, kemi::UP_REQUIRED_TRUE) && radioInterface[index].isInterfaceUp == 0) {
    kemi_wlan_command_ended_msg_send(f.funcName, f.pid, f.ifname, kemi::QRV_FAILURE.data(), nullptr, nullptr,
                                     kemi::NO_PARSING.data());
    return;
  }
  const std::size_t offset = kemi::requestObjectOffset(f);
  const char* objectText = offset < received ? requestBuffer + offset : "";
  help_delObj(wlObj, 4, 2);
  if (objToBuffDeSerialize(wlObj, objectText) == -1) {
    kemi_wlan_command_ended_msg_send(f.funcName, f.pid, f.ifname, kemi::QRV_FAILURE.data(), nullptr, nullptr,
                                     kemi::NO_PARSING.data());
    return;
  }
  fieldFill(retValBuffer, sizeof(retValBuffer), kemi::QRV_FAILURE);
  fieldFill(parsingMethodBuffer, sizeof(parsingMethodBuffer), kemi::NO_PARSING);

  const kemi::OutputKind& kind = kemi::outputKindFromFlags(f.flagsString);
  kemi::CBuffer<char> outputBuffer;
  if (kind.bufferSize != 0) {
    outputBuffer = kemi::CBuffer<char>::cleared(kind.bufferSize + kemi::OUTPUT_BUFFER_GUARD);
    if (!outputBuffer) {
      printf("%s; malloc 'buf' ERROR ==> cont...\n", SELF);
      return;
    }
  }
  kemi::textCopy(parsingMethodBuffer, sizeof(parsingMethodBuffer), kind.parsingMethod.data());
  if (kemi_wlan_standard_function(f.funcName, f.ifname, wlObj, outputBuffer.get(), kind.code) == 0)
    kemi::textCopy(retValBuffer, sizeof(retValBuffer), kemi::QRV_SUCCESS.data());
  // A command that ran is always answered: an output too long to send
  // becomes a plain failure.
  if (kemi::replySend(f.funcName, f.pid, f.ifname, retValBuffer, wlObj, outputBuffer.get(), parsingMethodBuffer) ==
      kemi::ReplyOutcome::overLimit)
    kemi_wlan_command_ended_msg_send(f.funcName, f.pid, f.ifname, kemi::QRV_FAILURE.data(), nullptr, nullptr,
                                     kemi::NO_PARSING.data());
}

void commandHandle(HelpObjList* wlObj) {
  sockaddr_un peer;
  socklen_t peerLength = sizeof(peer);
  kemi::UniqueFd client(accept(fd_daemon_command, reinterpret_cast<sockaddr*>(&peer), &peerLength));
  if (!client.valid()) return;
  const int senderPid = senderPidGet(client.get());

  const ssize_t received = requestRead(client);
  if (received < 0) return;
  if (!kemi::receivedLengthAccepted(received, sizeof(requestBuffer))) {
    printf("%s; ERROR: read() returned buffer size (%d) out of range (1 <-> %d) ==> cont...\n", SELF,
           static_cast<int>(received), static_cast<int>(sizeof(requestBuffer)));
    return;
  }
  const std::size_t length = static_cast<std::size_t>(received);
  requestBuffer[length] = '\0';
  auto copy = kemi::CBuffer<char>::cleared(length + 1);
  if (!copy) return;
  std::memcpy(copy.get(), requestBuffer, length);

  kemi::RequestFields f;
  if (!kemi::requestFieldsSplit(copy.get(), length, f)) return;
  // Over its cap a field would shift the object text and cut the reply.
  if (!kemi::requestFieldsWithinCaps(f)) {
    printf("%s; request fields longer than their caps ==> cont...\n", SELF);
    return;
  }
  if (!senderMatches(f.pid, senderPid)) return;
  const int index = interfaceIndexGet(f.ifname);
  if (index == -1) return;
  kemiWlanMapperReload(index);

  if (kemi::textBeginsWith(f.funcName, kemi::CONNECT_COMMAND)) {
    fieldFill(retValBuffer, sizeof(retValBuffer), kemi::QRV_FAILURE);
    if (fdHostapdSet(f.ifname) == 0)
      kemi::textCopy(retValBuffer, sizeof(retValBuffer), kemi::QRV_SUCCESS.data());
    else
      printf("%s; fdHostapdSet failed, meaning that kemi_wlan_interface_connect (ifname= '%s') was not established "
             "==> cont...\n",
             SELF, f.ifname);
    kemi_wlan_command_ended_msg_send(f.funcName, f.pid, f.ifname, retValBuffer, wlObj, nullptr,
                                     kemi::NO_PARSING.data());
  } else if (kemi::textBeginsWith(f.funcName, kemi::UP_SET_COMMAND)) {
    radioInterface[index].isInterfaceUp = 1;
    kemi_wlan_command_ended_msg_send(f.funcName, f.pid, f.ifname, kemi::QRV_SUCCESS.data(), wlObj, nullptr,
                                     kemi::NO_PARSING.data());
  } else {
    genericCommandRun(f, index, length, wlObj);
  }
}

}  // namespace

void consoleLogWrite(const char* colour, const char* level, const char* format, ...) {
  char line[256] = {};
  char timestamp[50] = {};
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm local;
  const time_t seconds = now.tv_sec;
  if (localtime_r(&seconds, &local) != nullptr) strftime(timestamp, sizeof(timestamp), "%d-%m-%Y %T", &local);
  snprintf(line, sizeof(line), "%s<%s> [%s] ", colour, timestamp, level);
  fputs(line, stdout);
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fputs("\33[0m", stdout);
  fflush(stdout);
}

void kemiDaemonStart() {
  HelpObjList* wlObj = objectCreate();
  if (wlObj == nullptr) {
    objectCreateFailureReport();
    return;
  }
  for (;;) {
    notificationsRun();
    FD_ZERO(&waitSet);
    FD_SET(fd_daemon_command, &waitSet);
    int highest = fd_daemon_command;
    for (const auto& row : radioInterface) {
      if (row.fd == -1 || row.fd >= FD_SETSIZE) continue;
      FD_SET(row.fd, &waitSet);
      if (row.fd > highest) highest = row.fd;
    }
    if (pselect(highest + 1, &waitSet, nullptr, nullptr, nullptr, notificationWaitMask()) < 0) continue;
    if (FD_ISSET(fd_daemon_command, &waitSet)) {
      commandHandle(wlObj);
      continue;
    }
    for (const auto& row : radioInterface)
      if (row.fd != -1 && row.fd < FD_SETSIZE && FD_ISSET(row.fd, &waitSet)) kemi_wlan_report_process(row.ifname);
  }
}
