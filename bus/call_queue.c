/* SPDX-License-Identifier: MIT */
/* The queue of calls to the daemon: one worker thread runs them one at a
   time, in order, each within its bound, so that the bus's loop never waits
   for the daemon; the loop is told of each end through a pipe. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <libubox/uloop.h>

#include "bus/bus.h"
#include "kemi_wlan_channel.h"
#include "kemi_wlan_radio.h"
#include "wpa_ctrl.h"
#ifdef KEMI_BUS_ENTRY_API
#include "help_objlist_sim.h"
#endif

#define QUEUE_SIZE 64
/* Looks for the next call before sleeping: about 100 us. */
#define WORKER_SPIN 200
/* The public functions' bound (shortened, never lengthened, by
   KEMI_WLAN_REPLY_TIMEOUT_MS in the environment, as theirs is). */
#define CALL_BOUND_MS (30 * 1000)

static int callBoundMs(void) {
  const char* shorter = getenv("KEMI_WLAN_REPLY_TIMEOUT_MS");
  const long value = shorter != NULL ? strtol(shorter, NULL, 10) : 0;
  return value > 0 && value < CALL_BOUND_MS ? (int)value : CALL_BOUND_MS;
}

static struct bus_call* queue[QUEUE_SIZE];
static int queueHead = 0;
static int queueCount = 0;
static pthread_mutex_t queueLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t queueFilled = PTHREAD_COND_INITIALIZER;
static int donePipe[2] = {-1, -1};
static struct uloop_fd doneFd;
static void (*callDone)(struct bus_call*) = NULL;
static volatile sig_atomic_t timedOut = 0;

static void boundPassed(int signum) {
  (void)signum;
  timedOut = 1;
}

static void boundSet(int ms) {
  struct itimerval timer = {{0, 0}, {ms / 1000, (ms % 1000) * 1000}};
  setitimer(ITIMER_REAL, &timer, NULL);
}

static int daemonRuns(struct bus_call* call) {
  if (is_kemi_wlan_daemon_process_exist()) return 1;
  call->status = UBUS_STATUS_CONNECTION_FAILED;
  return 0;
}

#ifdef KEMI_BUS_ENTRY_API
static int entryTake(const char* name, const char* value, void* context) {
  struct bus_call* call = context;
  const size_t n = strlen(name) + 1, v = strlen(value) + 1;
  if (call->textLength + n + v > sizeof(call->text)) return 1;
  memcpy(call->text + call->textLength, name, n);
  memcpy(call->text + call->textLength + n, value, v);
  call->textLength += n + v;
  return 0;
}
#endif

/* The function through the daemon, as kemi_wlan_cli FUNCTION IFNAME runs it. */
static void functionRun(struct bus_call* call) {
  if (!daemonRuns(call)) return;
  /* The bridge never forks: its pid's text is made once. */
  static char pid[16];
  if (pid[0] == '\0') snprintf(pid, sizeof(pid), "%d", (int)getpid());
  HelpObjList* obj = NULL;
#ifdef KEMI_BUS_ENTRY_API
  obj = help_objCreate();
  if (obj == NULL) {
    call->status = UBUS_STATUS_UNKNOWN_ERROR;
    return;
  }
  for (size_t at = 0; at < call->entriesLength;) {
    const char* name = call->entries + at;
    const char* value = name + strlen(name) + 1;
    help_objValueSet(obj, name, value);
    at = (size_t)(value + strlen(value) + 1 - call->entries);
  }
#endif
  /* A request over the channel's cap is refused here, before anything is
     sent (the longest output kind's name counted for the flags line). */
  const int objectSize = obj != NULL ? objSerializedStringLengthGet(obj) : 0;
  const size_t requestSize = strlen(pid) + strlen(call->function) + strlen(call->ifname) +
                             strlen("BUF_SHORT_OBJECT_OUTPUT_GET_FUNC") + strlen("false") + 5 +
                             (size_t)(objectSize > 0 ? objectSize : 0);
  if (objectSize < 0 || requestSize >= MAX_COMMAND_BUF_SIZE) {
    call->status = UBUS_STATUS_INVALID_ARGUMENT;
  } else if (kemi_wlan_command_ended_socket_create(pid, call->ifname) != 0) {
    call->status = UBUS_STATUS_PERMISSION_DENIED;
  } else if (kemi_wlan_function_perform(call->function, pid, call->ifname, obj, call->code, 0, 0) != 0) {
    call->status = timedOut ? UBUS_STATUS_TIMEOUT : UBUS_STATUS_CONNECTION_FAILED;
  } else {
    call->result = kemi_wlan_command_ended_socket_wait(call->function, call->ifname, obj);
    if (call->result != 0 && timedOut) call->status = UBUS_STATUS_TIMEOUT;
    else if (call->result != 0 && !is_kemi_wlan_daemon_process_exist()) call->status = UBUS_STATUS_CONNECTION_FAILED;
  }
  if (call->status != UBUS_STATUS_OK && call->result == 0) {
    /* The wait, which removes its socket's file, was not reached. */
    char path[108];
    snprintf(path, sizeof(path), "/var/run/kemi_command_ended_socket_%.5s_%s", call->ifname, pid);
    unlink(path);
  }
  if (call->status == UBUS_STATUS_OK && call->result == 0 && call->code != NON_BUFFER_OBJECT_OUTPUT_GET_FUNC &&
      obj != NULL) {
#ifdef KEMI_BUS_ENTRY_API
    call->outputIsEntries = 1;
    help_objForEach(obj, entryTake, call);
#else
    const int size = objSerializedStringLengthGet(obj);
    if (size > 0 && (size_t)size < sizeof(call->text) && objToBuffSerialize(obj, call->text) == 0)
      call->textLength = strlen(call->text);
#endif
  }
#ifdef KEMI_BUS_ENTRY_API
  help_objFree(obj);
#endif
}

static void controlRun(struct bus_call* call) {
  char path[64];
  if (!busControlPath(call->ifname, path, sizeof(path))) {
    call->status = UBUS_STATUS_CONNECTION_FAILED;
    return;
  }
  struct wpa_ctrl* ctrl = wpa_ctrl_open(path);
  if (ctrl == NULL) {
    call->status = UBUS_STATUS_CONNECTION_FAILED;
    return;
  }
  size_t length = sizeof(call->text) - 1;
  const int result = wpa_ctrl_request(ctrl, call->command, strlen(call->command), call->text, &length, NULL);
  wpa_ctrl_close(ctrl);
  if (result == -2) call->status = UBUS_STATUS_TIMEOUT;
  else if (result != 0) call->status = UBUS_STATUS_CONNECTION_FAILED;
  else call->textLength = length;
  call->text[call->textLength] = '\0';
}

static long long monotonicMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* The status and the public functions keep their own bound, the same one;
   only a function run through the client half needs the timer. */
static void callRun(struct bus_call* call) {
  call->status = UBUS_STATUS_OK;
  call->result = 0;
  call->textLength = 0;
  call->text[0] = '\0';
  const long long start = monotonicMs();
  switch (call->kind) {
    case BUS_STATUS:
    case BUS_RADIOS:
      if (daemonRuns(call) && kemi_wlan_daemon_status_get(call->text, sizeof(call->text)) != 0)
        call->status = monotonicMs() - start >= callBoundMs() ? UBUS_STATUS_TIMEOUT : UBUS_STATUS_CONNECTION_FAILED;
      call->textLength = strlen(call->text);
      break;
    case BUS_FUNCTION:
      timedOut = 0;
      boundSet(callBoundMs());
      functionRun(call);
      boundSet(0);
      break;
    case BUS_CONNECT:
    case BUS_UP:
      /* Without a daemon the public functions would act in this process. */
      if (!daemonRuns(call)) break;
      call->result = call->kind == BUS_CONNECT ? kemi_wlan_interface_connect(call->ifname, NULL, 0)
                                               : kemi_wlan_interface_up_set(call->ifname, NULL, 0);
      if (call->result != 0 && !is_kemi_wlan_daemon_process_exist()) call->status = UBUS_STATUS_CONNECTION_FAILED;
      break;
    case BUS_CTRL:
      controlRun(call);
      break;
  }
}

static void* worker(void* unused) {
  (void)unused;
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarmOnly, NULL);
  for (;;) {
    /* Calls come in runs: the next one is looked for a little while before
       the worker sleeps, so that a run costs no wake-up each. */
    for (int spin = 0; spin < WORKER_SPIN && __atomic_load_n(&queueCount, __ATOMIC_ACQUIRE) == 0; ++spin)
      sched_yield();
    pthread_mutex_lock(&queueLock);
    while (queueCount == 0) pthread_cond_wait(&queueFilled, &queueLock);
    struct bus_call* call = queue[queueHead];
    pthread_mutex_unlock(&queueLock);
    callRun(call);
    pthread_mutex_lock(&queueLock);
    queueHead = (queueHead + 1) % QUEUE_SIZE;
    queueCount--;
    pthread_mutex_unlock(&queueLock);
    (void)!write(donePipe[1], &call, sizeof(call));
  }
  return NULL;
}

static void doneRead(struct uloop_fd* fd, unsigned int events) {
  (void)events;
  /* One read takes every end there is: the pipe holds whole pointers. */
  struct bus_call* calls[QUEUE_SIZE];
  ssize_t n;
  do {
    n = read(fd->fd, calls, sizeof(calls));
    for (ssize_t i = 0; i < n / (ssize_t)sizeof(calls[0]); ++i) callDone(calls[i]);
  } while (n == (ssize_t)sizeof(calls));
}

int busQueueStart(void (*done)(struct bus_call* call)) {
  callDone = done;
  if (pipe2(donePipe, O_CLOEXEC) != 0) return -1;
  fcntl(donePipe[0], F_SETFL, O_NONBLOCK);
  doneFd.fd = donePipe[0];
  doneFd.cb = doneRead;
  uloop_fd_add(&doneFd, ULOOP_READ);
  /* The bound's signal reaches the worker alone: it interrupts the call's wait. */
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = boundPassed;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, NULL);
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarmOnly, NULL);
  pthread_t thread;
  return pthread_create(&thread, NULL, worker, NULL) == 0 ? 0 : -1;
}

int busQueuePut(struct bus_call* call) {
  pthread_mutex_lock(&queueLock);
  const int full = queueCount == QUEUE_SIZE;
  if (!full) {
    queue[(queueHead + queueCount) % QUEUE_SIZE] = call;
    queueCount++;
    pthread_cond_signal(&queueFilled);
  }
  pthread_mutex_unlock(&queueLock);
  return full ? -1 : 0;
}
