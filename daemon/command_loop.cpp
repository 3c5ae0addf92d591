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

#include "base/clock.h"
#include "base/log_limit.h"
#include "base/log_text.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "channel/message.h"
#include "channel/reply_sender.h"
#include "channel/socket_paths.h"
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
  uid_t sender;
  kemi::ReplyTarget target;
  kemi::RequestLengths lengths;
};

void reply(const Command& c, const char* retVal, HelpObjList* obj, const char* buffer, std::string_view parsingMethod) {
  kemi::replySend(c.f.funcName, c.f.pid, c.f.ifname, retVal, obj, buffer, parsingMethod.data(), c.target);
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
                      c.target) == kemi::ReplyOutcome::overLimit)
    reply(c, kemi::QRV_FAILURE.data(), nullptr, nullptr, kemi::NO_PARSING);
}

// One request, read from its connection (already closed).
void commandHandle(const kemi::Request& request) {
  const ssize_t received = request.received;
  if (received < 0) return;
  if (!kemi::receivedLengthAccepted(received, sizeof(requestBuffer))) {
    if (kemi::logAllowed(kemi::LogKind::readRange, request.sender.uid))
      printf("%s; ERROR: read() returned buffer size (%d) out of range (1 <-> %d) ==> cont...\n", SELF,
             static_cast<int>(received), static_cast<int>(sizeof(requestBuffer)));
    return;
  }
  const std::size_t length = static_cast<std::size_t>(received);
  requestBuffer[length] = '\0';
  auto copy = kemi::CBuffer<char>::cleared(length + 1);
  if (!copy) return;
  std::memcpy(copy.get(), requestBuffer, length);

  Command c;
  c.sender = request.sender.uid;
  kemi::RequestFields& f = c.f;
  if (!kemi::requestFieldsSplit(copy.get(), length, f)) return;
  c.lengths = kemi::requestLengthsMeasure(f);
  // Over its cap a field would shift the object text or cut the reply. The
  // connect and up-set commands use no object text: for them only the fields
  // their reply names count.
  const bool connect = kemi::textBeginsWith(f.funcName, kemi::CONNECT_COMMAND);
  const bool upSet = !connect && kemi::textBeginsWith(f.funcName, kemi::UP_SET_COMMAND);
  if (!(connect || upSet ? kemi::requestReplyFieldsWithinCaps(c.lengths) : kemi::requestFieldsWithinCaps(c.lengths))) {
    if (kemi::logAllowed(kemi::LogKind::fieldCaps, request.sender.uid))
      printf("%s; request fields longer than their caps ==> cont...\n", SELF);
    return;
  }
  if (!kemi::senderAllowed(request.sender, f, c.target)) return;
  const int index = interfaceIndexGet(f.ifname);
  if (index == -1) return;
  kemiWlanMapperReload(index);

  if (connect) {
    fieldFill(retValBuffer, sizeof(retValBuffer), kemi::QRV_FAILURE);
    // Any process may repeat a connect to an absent radio: its lines are limited.
    radioAbsentLineShow(kemi::logRoomLeft(kemi::LogKind::radioConnect, c.sender));
    const int connected = fdHostapdSet(f.ifname);
    radioAbsentLineShow(true);
    if (connected == 0)
      kemi::textCopy(retValBuffer, sizeof(retValBuffer), kemi::QRV_SUCCESS.data());
    else if (kemi::logAllowed(kemi::LogKind::radioConnect, c.sender))
      printf("%s; fdHostapdSet failed, meaning that kemi_wlan_interface_connect (ifname= '%s') was not established "
             "==> cont...\n",
             SELF, kemi::LogText(f.ifname).c_str());
    reply(c, retValBuffer, wlObj, nullptr, kemi::NO_PARSING);
  } else if (upSet) {
    radioInterface[index].isInterfaceUp = 1;
    reply(c, kemi::QRV_SUCCESS.data(), wlObj, nullptr, kemi::NO_PARSING);
  } else {
    genericCommandRun(c, index, length);
  }
}

// The wait: the wake-up pipe, the command socket, the connections that wait
// for their request, and the connected radios; only open descriptors, so
// that any descriptor limit the daemon listens at can hold the wait.
struct pollfd waitSet[2 + kemi::INTAKE_MAX + RADIO_COUNT];
// Under sustained load radio events are still served every few commands.
constexpr int RADIO_EVENTS_EVERY_COMMANDS = 8;
constexpr long long RADIO_EVENTS_EVERY_MS = 10;
// A failing wait is tried again after this long.
constexpr int WAIT_FAIL_PAUSE_MS = 100;
// At a stop, queued requests have this long in all to arrive.
constexpr long long STOP_QUEUE_BOUND_MS = 1000;

// A command: its connection is closed after the reply, off the reply's
// path, unless the reply has no socket made ahead and may need that
// descriptor.
void commandRun(kemi::Request& request) {
  if (!kemi::replySocketReady()) kemi::requestClose(request);
  commandHandle(request);
  kemi::requestClose(request);
}

// Accepts waiting connections. Out of descriptors, the next reply's socket
// gives way to one: the reply then makes its own after the request's
// connection is closed.
void connectionsAccept(bool drain) {
  if (!kemi::intakeAccept(fd_daemon_command, drain) && kemi::replySocketRelease())
    kemi::intakeAccept(fd_daemon_command, drain);
}

struct Readiness {
  bool wake = false;
  bool command = false;
  int kept = 0;
  struct pollfd* radios = nullptr;
  int radioCount = 0;
};

// One wait on everything open (the radios too, withRadios); false when it failed (reported once a run
// of failures, then paused, never a busy loop).
bool waitOnce(bool listening, bool withRadios, Readiness& r) {
  static bool failing = false;
  int count = 0;
  const int wake = notificationWakeFd();
  if (wake >= 0) waitSet[count++] = {wake, POLLIN, 0};
  const int commandAt = listening ? count : -1;
  if (listening) waitSet[count++] = {fd_daemon_command, POLLIN, 0};
  struct pollfd* kept = waitSet + count;
  r.kept = kemi::intakeWaitFill(kept, kemi::INTAKE_MAX);
  count += r.kept;
  r.radios = waitSet + count;
  r.radioCount = 0;
  for (const auto& row : radioInterface)
    if (withRadios && row.fd != -1) waitSet[count + r.radioCount++] = {row.fd, POLLIN, 0};
  count += r.radioCount;
  const int timeout = kemi::intakeReady() ? 0 : kemi::intakeTimeoutMs();
  if (poll(waitSet, static_cast<nfds_t>(count), timeout) < 0) {
    const int error = errno;
    if (error == EINTR) return false;
    if (!failing) printf("%s; poll() fail; errno= %d ('%s') ==> cont...\n", SELF, error, strerror(error));
    failing = true;
    poll(nullptr, 0, WAIT_FAIL_PAUSE_MS);
    return false;
  }
  failing = false;
  r.wake = wake >= 0 && waitSet[0].revents != 0;
  r.command = commandAt >= 0 && waitSet[commandAt].revents != 0;
  kemi::intakeWaitTake(kept, r.kept);
  return true;
}

bool radioEventsWaiting(const Readiness& r) {
  for (int i = 0; i < r.radioCount; ++i)
    if ((r.radios[i].revents & POLLIN) != 0) return true;
  return false;
}

// Hands each radio whose event is waiting to the vendor's report handler.
void radioEventsServe(const Readiness& r) {
  for (int i = 0; i < r.radioCount; ++i) {
    if ((r.radios[i].revents & POLLIN) == 0) continue;
    for (const auto& row : radioInterface)
      if (row.fd == r.radios[i].fd) kemi_wlan_report_process(row.ifname);
  }
}

// A stop: no new client gets in, and every request already queued, accepted
// or in the listening socket's backlog, is answered when its text arrives
// within the bound.
void queuedRequestsAnswer() {
  unlink(kemi::COMMAND_SOCKET_PATH);
  connectionsAccept(true);
  close(fd_daemon_command);
  const long long until = kemi::monotonicMs() + STOP_QUEUE_BOUND_MS;
  kemi::intakeExpire(until);
  while (kemi::intakeCount() > 0) {
    Readiness r;
    if (waitOnce(false, false, r)) {
      if (r.wake) notificationWakeDrain();
      kemi::intakeExpire(until);
      kemi::Request request;
      if (kemi::intakeNext(requestBuffer, sizeof(requestBuffer), request)) commandRun(request);
    }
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
  wlObj = helpObjectCreate();
  if (wlObj == nullptr) {
    objectCreateFailureReport();
    return;
  }
  // Radio events wait behind commands, but only for a few of them.
  int commandsSinceEvents = 0;
  long long eventsWaitingSince = 0;
  for (;;) {
    notificationsRun();
    // A stop ends the loop between commands.
    if (notificationStopSignal() != 0) {
      queuedRequestsAnswer();
      return;
    }
    kemi::replySocketPrepare();
    Readiness r;
    if (!waitOnce(kemi::intakeListening(), true, r)) continue;
    if (r.wake) notificationWakeDrain();
    if (r.command) connectionsAccept(false);
    kemi::intakeExpire();
    bool eventsDue = false;
    if (radioEventsWaiting(r)) {
      const long long now = kemi::monotonicMs();
      if (eventsWaitingSince == 0) eventsWaitingSince = now;
      eventsDue = commandsSinceEvents >= RADIO_EVENTS_EVERY_COMMANDS || now - eventsWaitingSince >= RADIO_EVENTS_EVERY_MS;
    } else {
      eventsWaitingSince = 0;
    }
    kemi::Request request;
    if (!eventsDue && kemi::intakeNext(requestBuffer, sizeof(requestBuffer), request)) {
      commandRun(request);
      if (eventsWaitingSince != 0) commandsSinceEvents++;
      continue;
    }
    commandsSinceEvents = 0;
    eventsWaitingSince = 0;
    radioEventsServe(r);
  }
}
