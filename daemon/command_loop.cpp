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
#include "common/daemon_figures.h"
#include "common/radio_table.h"
#include "common/standard_function.h"
#include "daemon/daemon_status.h"
#include "daemon/loop_wait.h"
#include "daemon/notifications.h"
#include "daemon/request_intake.h"
#include "daemon/sender_check.h"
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

// A reply that could not be delivered is counted (one over its limit is
// answered again as a failure); its outcome.
kemi::ReplyOutcome replyCounted(kemi::ReplyOutcome outcome) {
  if (outcome == kemi::ReplyOutcome::failed) kemi::daemonFigures.repliesFailed++;
  return outcome;
}

void reply(const Command& c, const char* retVal, HelpObjList* obj, const char* buffer, std::string_view parsingMethod) {
  replyCounted(kemi::replySend(c.f.funcName, c.f.pid, c.f.ifname, retVal, obj, buffer, parsingMethod.data(), c.target));
}

void commandCounted(bool ok) {
  if (ok)
    kemi::daemonFigures.commandsOk++;
  else
    kemi::daemonFigures.commandsFailed++;
}

// The daemon's own status, as text in a buffer reply.
char statusText[kemi::BUFFER_TEXT_CAP];

void genericCommandRun(const Command& c, int index, std::size_t received) {
  const kemi::RequestFields& f = c.f;
  if (kemi::textBeginsWith(f.interfaceUpRequired, kemi::UP_REQUIRED_TRUE) && radioInterface[index].isInterfaceUp == 0) {
    commandCounted(false);
    reply(c, kemi::QRV_FAILURE.data(), nullptr, nullptr, kemi::NO_PARSING);
    return;
  }
  const std::size_t offset = kemi::requestObjectOffset(c.lengths);
  const char* objectText = offset < received ? requestBuffer + offset : "";
  help_delObj(wlObj, 4, 2);
  if (objToBuffDeSerialize(wlObj, objectText) == -1) {
    commandCounted(false);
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
  const bool ran = kemi_wlan_standard_function(f.funcName, f.ifname, wlObj, outputBuffer.get(), kind.code) == 0;
  if (ran) kemi::textCopy(retValBuffer, sizeof(retValBuffer), kemi::QRV_SUCCESS.data());
  commandCounted(ran);
  // A command that ran is always answered: an output too long to send
  // becomes a plain failure.
  if (replyCounted(kemi::replySend(f.funcName, f.pid, f.ifname, retValBuffer, wlObj, outputBuffer.get(),
                                   parsingMethodBuffer, c.target)) == kemi::ReplyOutcome::overLimit)
    reply(c, kemi::QRV_FAILURE.data(), nullptr, nullptr, kemi::NO_PARSING);
}

// One request, read from its connection (already closed). A refused one,
// over a limit of the intake, is answered QRV_FAILURE when it would run.
void commandHandle(const kemi::Request& request, bool refused) {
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
    kemi::daemonFigures.refusedCap++;
    if (kemi::logAllowed(kemi::LogKind::fieldCaps, request.sender.uid))
      printf("%s; request fields longer than their caps ==> cont...\n", SELF);
    return;
  }
  if (!kemi::senderAllowed(request.sender, f, c.target)) return;
  const int index = interfaceIndexGet(f.ifname);
  if (index == -1) return;
  if (refused) {
    reply(c, kemi::QRV_FAILURE.data(), nullptr, nullptr, kemi::NO_PARSING);
    return;
  }
  // The daemon's own status, before any vendor table is looked at.
  if (std::strcmp(f.funcName, kemi::STATUS_FUNCTION) == 0) {
    kemi::statusTextBuild(statusText, sizeof(statusText));
    reply(c, kemi::QRV_SUCCESS.data(), nullptr, statusText, kemi::BUFFER_OBJ_PARSING);
    return;
  }
  kemiWlanMapperReload(index);

  if (connect) {
    fieldFill(retValBuffer, sizeof(retValBuffer), kemi::QRV_FAILURE);
    // Any process may repeat a connect to an absent radio: its lines are limited.
    radioAbsentLineLimit(true, c.sender);
    const int connected = fdHostapdSet(f.ifname);
    radioAbsentLineLimit(false);
    commandCounted(connected == 0);
    if (connected == 0)
      kemi::textCopy(retValBuffer, sizeof(retValBuffer), kemi::QRV_SUCCESS.data());
    else if (kemi::logAllowed(kemi::LogKind::radioConnect, c.sender))
      printf("%s; fdHostapdSet failed, meaning that kemi_wlan_interface_connect (ifname= '%s') was not established "
             "==> cont...\n",
             SELF, kemi::LogText(f.ifname).c_str());
    reply(c, retValBuffer, wlObj, nullptr, kemi::NO_PARSING);
  } else if (upSet) {
    radioInterface[index].isInterfaceUp = 1;
    commandCounted(true);
    reply(c, kemi::QRV_SUCCESS.data(), wlObj, nullptr, kemi::NO_PARSING);
  } else {
    genericCommandRun(c, index, length);
  }
}

// Radio events wait behind commands for at most a few of them.
constexpr int RADIO_EVENTS_EVERY_COMMANDS = 8;
constexpr long long RADIO_EVENTS_EVERY_MS = 10;
// At a stop, queued requests have this long in all to arrive.
constexpr long long STOP_QUEUE_BOUND_MS = 1000;

// A command: its connection is closed after the reply, off the reply's
// path, unless the reply has no socket made ahead and may need that
// descriptor.
void commandRun(kemi::Request& request, bool refused = false) {
  if (!kemi::replySocketReady()) kemi::requestClose(request);
  commandHandle(request, refused);
  kemi::requestClose(request);
}

void requestRefuse(kemi::Request& request) { commandRun(request, true); }

// Accepts waiting connections. Out of descriptors, the next reply's socket
// gives way to one: the reply then makes its own after the request's
// connection is closed.
void connectionsAccept(kemi::Accept how) {
  if (!kemi::intakeAccept(fd_daemon_command, how) && kemi::replySocketRelease())
    kemi::intakeAccept(fd_daemon_command, how);
}

// A stop: no new client gets in, and every request already queued, accepted
// or in the listening socket's backlog, whose text arrives within the bound
// is answered: run when it starts within the bound, else refused unrun, so
// its client may send it again to the next daemon. The backlog is taken in
// as room frees. Clients wait on while this daemon holds its lock.
void queuedRequestsAnswer() {
  stopSignalsHold();
  unlink(kemi::COMMAND_SOCKET_PATH);
  // Counted from the signal, not from the end of the command it came during.
  const long long signalled = notificationStopSignalledMs();
  const long long until = (signalled != 0 ? signalled : kemi::monotonicMs()) + STOP_QUEUE_BOUND_MS;
  for (;;) {
    connectionsAccept(kemi::Accept::all);
    kemi::intakeExpire(until);
    if (kemi::intakeCount() == 0) break;
    kemi::Readiness r;
    if (kemi::waitOnce(fd_daemon_command, false, false, r)) {
      if (r.wake) notificationWakeDrain();
      kemi::intakeExpire(until);
      kemi::Request request;
      if (!kemi::intakeNext(request)) continue;
      if (kemi::monotonicMs() < until) {
        stopSignalsRelease();
        commandRun(request);
        stopSignalsHold();
      } else {
        requestRefuse(request);
      }
    }
  }
  close(fd_daemon_command);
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
  printf("%s", line);
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  printf("%s", "\33[0m");
  fflush(stdout);
}

void kemiDaemonStart() {
  wlObj = helpObjectCreate();
  if (wlObj == nullptr) {
    objectCreateFailureReport();
    return;
  }
  kemi::intakeSet(requestBuffer, sizeof(requestBuffer), requestRefuse);
  // Radio events wait behind commands for at most a few commands or
  // milliseconds from when a wait finds them; the wait, which looks at the
  // radios, comes at least that often, busy or not.
  int passesSinceWait = 0;
  long long lastWaitMs = 0;
  kemi::Readiness seen;  // the last wait's findings, served once
  long long eventsWaitingSince = 0;
  int commandsSinceEvents = 0;
  for (;;) {
    notificationsRun();
    // A stop ends the loop between commands.
    if (notificationStopSignal() != 0) {
      queuedRequestsAnswer();
      return;
    }
    kemi::replySocketPrepare();
    const bool waitDue = passesSinceWait + 1 >= RADIO_EVENTS_EVERY_COMMANDS ||
                         kemi::monotonicMs() - lastWaitMs >= RADIO_EVENTS_EVERY_MS;
    // While every kept connection has its request there, or none is kept, a
    // connection in the backlog is taken in without the wait; the wait is
    // left out while every kept one has its request there.
    if (!waitDue && (kemi::intakeAllSent() || kemi::intakeCount() == 0) && kemi::intakeListening())
      connectionsAccept(kemi::Accept::one);
    if (!waitDue && kemi::intakeAllSent()) {
      ++passesSinceWait;
    } else {
      kemi::Readiness r;
      passesSinceWait = 0;
      lastWaitMs = kemi::monotonicMs();
      if (!kemi::waitOnce(fd_daemon_command, kemi::intakeListening(), true, r)) continue;
      if (r.wake) notificationWakeDrain();
      // A stop that came during the wait runs before anything else (its
      // signals may be ignored now: no command may start a child meanwhile).
      if (notificationStopSignal() != 0) continue;
      if (r.command) connectionsAccept(kemi::Accept::some);
      seen = r;
      if (kemi::radioEventsWaiting(seen) && eventsWaitingSince == 0) eventsWaitingSince = lastWaitMs;
    }
    kemi::intakeExpire();
    const bool eventsDue = eventsWaitingSince != 0 &&
                           (commandsSinceEvents >= RADIO_EVENTS_EVERY_COMMANDS ||
                            kemi::monotonicMs() - eventsWaitingSince >= RADIO_EVENTS_EVERY_MS);
    kemi::Request request;
    if (!eventsDue && kemi::intakeNext(request)) {
      commandRun(request);
      if (eventsWaitingSince != 0) commandsSinceEvents++;
      continue;
    }
    kemi::radioEventsServe(seen);
    seen = kemi::Readiness();
    eventsWaitingSince = 0;
    commandsSinceEvents = 0;
  }
}
