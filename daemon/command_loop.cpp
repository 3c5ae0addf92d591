// SPDX-License-Identifier: MIT
#include "daemon/command_loop.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <algorithm>

#include "base/log_limit.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "channel/message.h"
#include "channel/reply_sender.h"
#include "daemon/notifications.h"
#include "daemon/radio_table.h"
#include "daemon/request_intake.h"
#include "daemon/sender_check.h"
#include "daemon/standard_function.h"
#include "help_object_create.h"
#include "kemi_wlan_common.h"
#include "kemi_wlan_radio.h"
#include "radio/radio_connect.h"

namespace {

constexpr const char* SELF = "kemiDaemonStart";
constexpr std::size_t RET_VAL_BUFFER_SIZE = 16;
constexpr std::size_t PARSING_METHOD_BUFFER_SIZE = 32;
constexpr int LOOK_BACKOFF_MAX = 8;

char requestBuffer[kemi::REQUEST_BUFFER_SIZE];
// The daemon's one object: created once, kept for the process's life.
HelpObjList* wlObj = nullptr;
char retValBuffer[RET_VAL_BUFFER_SIZE];
char parsingMethodBuffer[PARSING_METHOD_BUFFER_SIZE];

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

// A command: its fields, and the user its reply may reach.
struct Command {
  kemi::RequestFields f;
  uid_t replyOwner;
  kemi::RequestLengths lengths;
};

void reply(const Command& c, const char* retVal, HelpObjList* obj, const char* buffer, std::string_view parsingMethod) {
  kemi::replySend(c.f.funcName, c.f.pid, c.f.ifname, retVal, obj, buffer, parsingMethod.data(), c.replyOwner);
}

void genericCommandRun(const Command& c, int index, std::size_t received) {
  const kemi::RequestFields& f = c.f;
  if (kemi::textBeginsWith(f.interfaceUpRequired, kemi::UP_REQUIRED_TRUE) && radioInterface[index].isInterfaceUp == 0) {
    reply(c, kemi::QRV_FAILURE.data(), nullptr, nullptr, kemi::NO_PARSING);
    return;
  }
  const std::size_t offset = kemi::requestObjectOffset(c.lengths);
  const char* objectText = offset < received ? requestBuffer + offset : "";
  help_delObj(wlObj, 4, 2);
  if (objToBuffDeSerialize(wlObj, objectText) == -1) {
    reply(c, kemi::QRV_FAILURE.data(), nullptr, nullptr, kemi::NO_PARSING);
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
  if (kemi::replySend(f.funcName, f.pid, f.ifname, retValBuffer, wlObj, outputBuffer.get(), parsingMethodBuffer,
                      c.replyOwner) == kemi::ReplyOutcome::overLimit)
    reply(c, kemi::QRV_FAILURE.data(), nullptr, nullptr, kemi::NO_PARSING);
}

// One request, read from its connection (already closed).
void commandHandle(const kemi::Request& request) {
  const ssize_t received = request.received;
  if (received < 0) return;
  if (!kemi::receivedLengthAccepted(received, sizeof(requestBuffer))) {
    if (kemi::logAllowed(kemi::LogKind::readRange))
      printf("%s; ERROR: read() returned buffer size (%d) out of range (1 <-> %d) ==> cont...\n", SELF,
             static_cast<int>(received), static_cast<int>(sizeof(requestBuffer)));
    return;
  }
  const std::size_t length = static_cast<std::size_t>(received);
  requestBuffer[length] = '\0';
  auto copy = kemi::CBuffer<char>::cleared(length + 1);
  if (!copy) return;
  std::memcpy(copy.get(), requestBuffer, length);

  Command c{{}, request.sender.uid == 0 ? kemi::ANY_OWNER : request.sender.uid, {}};
  kemi::RequestFields& f = c.f;
  if (!kemi::requestFieldsSplit(copy.get(), length, f)) return;
  c.lengths = kemi::requestLengthsMeasure(f);
  // Over its cap a field would shift the object text and cut the reply.
  if (!kemi::requestFieldsWithinCaps(c.lengths)) {
    if (kemi::logAllowed(kemi::LogKind::fieldCaps))
      printf("%s; request fields longer than their caps ==> cont...\n", SELF);
    return;
  }
  if (!kemi::senderAllowed(request.sender, f)) return;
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
    reply(c, retValBuffer, wlObj, nullptr, kemi::NO_PARSING);
  } else if (kemi::textBeginsWith(f.funcName, kemi::UP_SET_COMMAND)) {
    radioInterface[index].isInterfaceUp = 1;
    reply(c, kemi::QRV_SUCCESS.data(), wlObj, nullptr, kemi::NO_PARSING);
  } else {
    genericCommandRun(c, index, length);
  }
}

// The wait: the wake-up pipe, the command socket, the connections that wait
// for their request, and the connected radios.
constexpr int WAIT_WAKE = 0;
constexpr int WAIT_COMMAND = 1;
constexpr int WAIT_INTAKE = 2;
struct pollfd waitSet[WAIT_INTAKE + kemi::INTAKE_MAX + RADIO_COUNT];

// A command: its connection is closed after the reply, off the reply's
// path, unless the reply has no socket made ahead and may need that
// descriptor.
void commandRun(kemi::Request& request) {
  if (!kemi::replySocketReady()) kemi::requestClose(request);
  commandHandle(request);
  kemi::requestClose(request);
}

// Accepts a waiting connection. Out of descriptors, the next reply's socket
// gives way to it: the reply then makes its own after the request's
// connection is closed.
void connectionAccept() {
  if (!kemi::intakeAccept(fd_daemon_command) && kemi::replySocketRelease()) kemi::intakeAccept(fd_daemon_command);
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
  wlObj = helpObjectCreate();
  if (wlObj == nullptr) {
    objectCreateFailureReport();
    return;
  }
  bool busy = false;  // the last pass handled a command
  int lookSkips = 0;  // commands before the next look without a wait
  int lookBackoff = 0;
  for (;;) {
    notificationsRun();
    // A stop ends the loop between commands.
    if (notificationStopSignal() != 0) return;
    kemi::Request request;
    // After a command the next one is often there already: it is taken
    // without a wait (radio events wait behind commands in any case). A look
    // that finds nothing costs a call, so each one in a row waits for twice
    // as many commands before the next, up to LOOK_BACKOFF_MAX.
    if (busy && lookSkips > 0) {
      lookSkips--;
    } else if (busy && kemi::intakeListening()) {
      kemi::intakeExpire();
      connectionAccept();
      if (kemi::intakeNext(requestBuffer, sizeof(requestBuffer), request)) {
        lookBackoff = 0;
        commandRun(request);
        continue;
      }
      lookBackoff = lookBackoff == 0 ? 1 : std::min(2 * lookBackoff, LOOK_BACKOFF_MAX);
      lookSkips = lookBackoff;
    }
    busy = false;
    kemi::replySocketPrepare();
    waitSet[WAIT_WAKE] = {notificationWakeFd(), POLLIN, 0};
    waitSet[WAIT_COMMAND] = {kemi::intakeListening() ? fd_daemon_command : -1, POLLIN, 0};
    const int kept = kemi::intakeWaitFill(waitSet + WAIT_INTAKE, kemi::INTAKE_MAX);
    struct pollfd* radios = waitSet + WAIT_INTAKE + kept;
    for (int i = 0; i < RADIO_COUNT; ++i) radios[i] = {radioInterface[i].fd, POLLIN, 0};
    if (poll(waitSet, static_cast<nfds_t>(WAIT_INTAKE + kept + RADIO_COUNT), kemi::intakeTimeoutMs()) < 0) continue;

    if (waitSet[WAIT_WAKE].revents != 0) notificationWakeDrain();
    kemi::intakeWaitTake(waitSet + WAIT_INTAKE, kept);
    if (waitSet[WAIT_COMMAND].revents != 0) connectionAccept();
    kemi::intakeExpire();
    if (kemi::intakeNext(requestBuffer, sizeof(requestBuffer), request)) {
      commandRun(request);
      busy = true;
      continue;
    }
    for (int i = 0; i < RADIO_COUNT; ++i)
      if (radios[i].fd != -1 && (radios[i].revents & POLLIN) != 0 && radioInterface[i].fd == radios[i].fd)
        kemi_wlan_report_process(radioInterface[i].ifname);
  }
}
