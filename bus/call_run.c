/* SPDX-License-Identifier: MIT */
/* What a call does, on its lane's worker thread: a function through the
   daemon's client half, the daemon's status, the public connect and up-set
   (the daemon's lane), or commands to a radio's control socket (the radio's
   lane); each within what is left of its bound, and a control peer's each
   exchange within a second and all of them within a few. It leaves a ubus
   status and the reply in the call. */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "bus/bus.h"
#include "help_objlist.h"
#include "kemi_wlan_channel.h"
#include "kemi_wlan_radio.h"
#include "wpa_ctrl.h"

/* The public functions' bound (shortened, never lengthened, by
   KEMI_WLAN_REPLY_TIMEOUT_MS in the environment, as theirs is). */
#define CALL_BOUND_MS (30 * 1000)
#define TEXT_SIZE 12288
#define CONTROL_REPLY_SIZE 4096
/* A control peer's one answer, and all of a call's. */
#define CONTROL_EXCHANGE_MS 1000
#define CONTROL_TOTAL_MS 5000
/* All access points' STATUS answers for radios, at once. */
#define RADIO_STATUS_MS 500
/* Walks of the station list that lost their place before one is given up. */
#define STATION_WALKS 3

int busCallBoundMs(void) {
  const char* shorter = getenv("KEMI_WLAN_REPLY_TIMEOUT_MS");
  const long value = shorter != NULL ? strtol(shorter, NULL, 10) : 0;
  return value > 0 && value < CALL_BOUND_MS ? (int)value : CALL_BOUND_MS;
}

#define monotonicMs busMonotonicMs

/* The daemon lane's own buffer: one of its calls runs at a time. */
static char text[TEXT_SIZE];
static volatile sig_atomic_t timedOut = 0;

static void boundPassed(int signum) {
  (void)signum;
  timedOut = 1;
}

/* The client half's wait has no bound of its own: a timer's signal, which
   only the worker takes, interrupts it. */
static void boundSet(int ms) {
  static int installed = 0;
  if (!installed) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = boundPassed;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, NULL);
    installed = 1;
  }
  struct itimerval timer = {{0, 0}, {ms / 1000, (ms % 1000) * 1000}};
  setitimer(ITIMER_REAL, &timer, NULL);
}

static int daemonRuns(struct bus_call* call) {
  if (is_kemi_wlan_daemon_process_exist()) return 1;
  call->status = UBUS_STATUS_CONNECTION_FAILED;
  return 0;
}

/* The worker's one record, as the daemon has its own: made once, emptied
   before each call ("HELP_CREATE_OBJ"). */
static HelpObjList* recordGet(void) {
  static HelpObjList* obj = NULL;
  if (obj == NULL) {
    obj = help_calloc(1, sizeof(HelpObjList), "help_objlist", 99);
    if (obj == NULL) return NULL;
    obj->list.next = obj->list.prev = &obj->list;
  } else {
    help_delObj(obj, 4, 2);
  }
  return obj;
}

/* The function through the daemon, as kemi_wlan_cli --object TEXT runs it. */
static void functionRun(struct bus_call* call) {
  if (!daemonRuns(call)) return;
  /* The bridge never forks: its pid's text is made once. */
  static char pid[16];
  if (pid[0] == '\0') snprintf(pid, sizeof(pid), "%d", (int)getpid());
  HelpObjList* obj = recordGet();
  if (obj == NULL) {
    call->status = UBUS_STATUS_NO_MEMORY;
    return;
  }
  if (call->object != NULL && call->object[0] != '\0' && objToBuffDeSerialize(obj, call->object) != 0) {
    call->status = UBUS_STATUS_INVALID_ARGUMENT;
    return;
  }
  /* A request over the channel's cap is refused here, before anything is
     sent (the longest output kind's name counted for the flags line). */
  const int objectSize = objSerializedStringLengthGet(obj);
  const size_t requestSize = strlen(pid) + strlen(call->function) + strlen(call->ifname) +
                             strlen("BUF_SHORT_OBJECT_OUTPUT_GET_FUNC") + strlen("false") + 5 +
                             (size_t)(objectSize > 0 ? objectSize : 0);
  if (objectSize < 0 || requestSize >= MAX_COMMAND_BUF_SIZE) {
    call->status = UBUS_STATUS_INVALID_ARGUMENT;
    return;
  }
  int result = 0;
  int waited = 0;
  timedOut = 0;
  const long long left = call->deadline - monotonicMs();
  boundSet(left > 0 ? (int)left : 1);
  if (kemi_wlan_command_ended_socket_create(pid, call->ifname) != 0) {
    call->status = UBUS_STATUS_PERMISSION_DENIED;
  } else if (kemi_wlan_function_perform(call->function, pid, call->ifname, obj, call->code, 0, 0) != 0) {
    call->status = timedOut ? UBUS_STATUS_TIMEOUT : UBUS_STATUS_CONNECTION_FAILED;
  } else {
    waited = 1;
    result = kemi_wlan_command_ended_socket_wait(call->function, call->ifname, obj);
    if (result != 0 && timedOut) call->status = UBUS_STATUS_TIMEOUT;
    else if (result != 0 && !is_kemi_wlan_daemon_process_exist()) call->status = UBUS_STATUS_CONNECTION_FAILED;
  }
  boundSet(0);
  if (!waited) {
    /* The wait, which removes its socket's file, was not reached. */
    char path[108];
    snprintf(path, sizeof(path), "/var/run/kemi_command_ended_socket_%.5s_%s", call->ifname, pid);
    unlink(path);
  }
  if (call->status != UBUS_STATUS_OK) return;
  blobmsg_add_u32(&call->reply, "result", (uint32_t)result);
  if (result != 0 || call->code == NON_BUFFER_OBJECT_OUTPUT_GET_FUNC) return;
  /* The output object, or the buffer parsed into it, as its own text. */
  const int size = objSerializedStringLengthGet(obj);
  if (size <= 0 || (size_t)size > sizeof(text)) return;
  memset(text, 0, (size_t)size);
  if (objToBuffSerialize(obj, text) == 0) busStringAdd(&call->reply, "text", text, strnlen(text, (size_t)size));
}

/* One command to a control socket and its reply (events before it skipped),
   within a second and by deadline; 0, or a ubus status. */
static int controlExchange(struct wpa_ctrl* ctrl, const char* command, char* reply, size_t size, size_t* length,
                           long long deadline) {
  const int fd = wpa_ctrl_get_fd(ctrl);
  const long long exchangeEnd = monotonicMs() + CONTROL_EXCHANGE_MS;
  if (exchangeEnd < deadline) deadline = exchangeEnd;
  if (send(fd, command, strlen(command), MSG_NOSIGNAL) < 0) return UBUS_STATUS_CONNECTION_FAILED;
  for (;;) {
    const long long left = deadline - monotonicMs();
    struct pollfd ready = {fd, POLLIN, 0};
    if (left <= 0) return UBUS_STATUS_TIMEOUT;
    const int n = poll(&ready, 1, (int)left);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return UBUS_STATUS_TIMEOUT;
    const ssize_t got = n > 0 ? recv(fd, reply, size - 1, MSG_DONTWAIT) : -1;
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got < 0) return UBUS_STATUS_CONNECTION_FAILED;
    reply[got] = '\0';
    if (got > 0 && reply[0] == '<') continue; /* an event, not the reply */
    *length = (size_t)got;
    return 0;
  }
}

static struct wpa_ctrl* controlOpen(struct bus_call* call) {
  char path[64];
  struct wpa_ctrl* ctrl = busControlPath(call->ifname, path, sizeof(path)) ? busControlOpen(path) : NULL;
  if (ctrl == NULL) call->status = UBUS_STATUS_CONNECTION_FAILED;
  return ctrl;
}

/* key=value lines as the table name in the reply, when they fit its bound. */
static void fieldsAdd(struct blob_buf* reply, const char* name, const char* text, size_t length) {
  struct blob_buf fields;
  memset(&fields, 0, sizeof(fields));
  blob_buf_init(&fields, 0);
  busValuesAdd(&fields, text, length);
  if (busReplyRoom(reply, blob_raw_len(fields.head) + 64))
    blobmsg_add_field(reply, BLOBMSG_TYPE_TABLE, name, blob_data(fields.head), blob_len(fields.head));
  else
    blobmsg_add_u8(reply, "truncated", 1);
  blob_buf_free(&fields);
}

static void controlRun(struct bus_call* call, long long deadline) {
  struct wpa_ctrl* ctrl = controlOpen(call);
  if (ctrl == NULL) return;
  char reply[CONTROL_REPLY_SIZE];
  size_t length = 0;
  call->status = controlExchange(ctrl, call->command, reply, sizeof(reply), &length, deadline);
  wpa_ctrl_close(ctrl);
  if (call->status != UBUS_STATUS_OK) return;
  busStringAdd(&call->reply, "reply", reply, length);
  if (call->parse) fieldsAdd(&call->reply, "fields", reply, length);
}

/* The length of the station's MAC on the reply's first line, or 0. */
static size_t stationMac(const char* reply, size_t length) {
  const char* end = memchr(reply, '\n', length);
  const size_t macLength = end != NULL ? (size_t)(end - reply) : length;
  return busMacIs(reply, macLength) ? macLength : 0;
}

enum walk { WALK_DONE, WALK_LOST, WALK_FAILED };

/* One walk of hostapd's list: STA-FIRST, then STA-NEXT <mac> until the end.
   Only what the peer said: a first answer that is not a station (UNKNOWN
   COMMAND, FAIL) is NOT_SUPPORTED, an empty one no stations; later, a reply
   that is not a station or a MAC seen before ends the list. An end after a
   station that has gone meanwhile (STA <mac> no longer knows it) has lost
   the walk's place. Stations stop before the reply's bound ("truncated"). */
static enum walk stationsWalk(struct bus_call* call, struct wpa_ctrl* ctrl, long long deadline) {
  char reply[CONTROL_REPLY_SIZE];
  char macs[BUS_STATIONS_MAX][18];
  int count = 0;
  struct blob_buf station;
  memset(&station, 0, sizeof(station));
  enum walk result = WALK_DONE;
  void* list = blobmsg_open_array(&call->reply, "stations");
  for (;;) {
    char command[64] = "STA-FIRST";
    if (count > 0) snprintf(command, sizeof(command), "STA-NEXT %s", macs[count - 1]);
    size_t length = 0;
    call->status = controlExchange(ctrl, command, reply, sizeof(reply), &length, deadline);
    if (call->status != UBUS_STATUS_OK) {
      result = WALK_FAILED;
      break;
    }
    const size_t mac = stationMac(reply, length);
    if (count == 0 && mac == 0) {
      if (length != 0) call->status = UBUS_STATUS_NOT_SUPPORTED;
      result = length != 0 ? WALK_FAILED : WALK_DONE;
      break;
    }
    int seen = 0;
    for (int i = 0; mac != 0 && i < count; ++i) seen |= strncmp(macs[i], reply, 17) == 0;
    if (mac == 0 || seen) {
      /* The end, unless the station asked after has gone. */
      snprintf(command, sizeof(command), "STA %s", macs[count - 1]);
      call->status = controlExchange(ctrl, command, reply, sizeof(reply), &length, deadline);
      if (call->status != UBUS_STATUS_OK) result = WALK_FAILED;
      else if (stationMac(reply, length) == 0 || strncmp(reply, macs[count - 1], 17) != 0) result = WALK_LOST;
      break;
    }
    if (count == BUS_STATIONS_MAX) {
      blobmsg_add_u8(&call->reply, "truncated", 1);
      break;
    }
    blob_buf_init(&station, 0);
    busStringAdd(&station, "mac", reply, mac);
    if (length > mac + 1) busValuesAdd(&station, reply + mac + 1, length - mac - 1);
    if (!busReplyRoom(&call->reply, blob_raw_len(station.head) + 64)) {
      blobmsg_close_array(&call->reply, list);
      list = NULL;
      blobmsg_add_u8(&call->reply, "truncated", 1);
      break;
    }
    blobmsg_add_field(&call->reply, BLOBMSG_TYPE_TABLE, NULL, blob_data(station.head), blob_len(station.head));
    memcpy(macs[count], reply, 17);
    macs[count++][17] = '\0';
  }
  if (list != NULL) blobmsg_close_array(&call->reply, list);
  blob_buf_free(&station);
  return result;
}

static void stationsRun(struct bus_call* call, long long deadline) {
  struct wpa_ctrl* ctrl = controlOpen(call);
  if (ctrl == NULL) return;
  enum walk walk = WALK_LOST;
  for (int walks = 0; walks < STATION_WALKS && walk == WALK_LOST; ++walks) {
    blob_buf_init(&call->reply, 0);
    call->status = UBUS_STATUS_OK;
    walk = stationsWalk(call, ctrl, deadline);
  }
  /* Never a partial list as whole: stations kept leaving under the walks. */
  if (walk == WALK_LOST) call->status = UBUS_STATUS_UNKNOWN_ERROR;
  wpa_ctrl_close(ctrl);
}

/* DEAUTHENTICATE <mac> of a station the peer lists (STA <mac>): an
   unknown one is NOT_FOUND, a refusal UNKNOWN_ERROR. */
static void kickRun(struct bus_call* call, long long deadline) {
  struct wpa_ctrl* ctrl = controlOpen(call);
  if (ctrl == NULL) return;
  char reply[CONTROL_REPLY_SIZE];
  char command[64];
  size_t length = 0;
  snprintf(command, sizeof(command), "STA %s", call->mac);
  call->status = controlExchange(ctrl, command, reply, sizeof(reply), &length, deadline);
  if (call->status == UBUS_STATUS_OK && (stationMac(reply, length) == 0 || strncasecmp(reply, call->mac, 17) != 0))
    call->status = UBUS_STATUS_NOT_FOUND;
  if (call->status == UBUS_STATUS_OK) {
    snprintf(command, sizeof(command), "DEAUTHENTICATE %s", call->mac);
    call->status = controlExchange(ctrl, command, reply, sizeof(reply), &length, deadline);
    if (call->status == UBUS_STATUS_OK && (length < 2 || strncmp(reply, "OK", 2) != 0))
      call->status = UBUS_STATUS_UNKNOWN_ERROR;
  }
  wpa_ctrl_close(ctrl);
}

void busCallRun(struct bus_call* call) {
  call->status = UBUS_STATUS_OK;
  blob_buf_init(&call->reply, 0);
  const long long deadline = call->deadline;
  long long controlDeadline = monotonicMs() + CONTROL_TOTAL_MS;
  if (controlDeadline > deadline) controlDeadline = deadline;
  switch (call->kind) {
    case BUS_STATUS:
    case BUS_RADIOS:
      /* The status keeps the public functions' own bound. */
      if (!daemonRuns(call)) break;
      if (kemi_wlan_daemon_status_get(text, sizeof(text)) != 0) {
        call->status = monotonicMs() >= deadline ? UBUS_STATUS_TIMEOUT : UBUS_STATUS_CONNECTION_FAILED;
        break;
      }
      if (call->kind == BUS_STATUS) {
        busStatusAdd(&call->reply, text);
      } else {
        const long long left = deadline - monotonicMs();
        busRadiosAdd(&call->reply, text, left < RADIO_STATUS_MS ? (int)(left > 0 ? left : 0) : RADIO_STATUS_MS);
      }
      break;
    case BUS_FUNCTION:
      functionRun(call);
      break;
    case BUS_CONNECT:
    case BUS_UP: {
      /* Without a daemon the public functions would act in this process. */
      if (!daemonRuns(call)) break;
      char path[64];
      if (call->kind == BUS_CONNECT && !busControlPath(call->ifname, path, sizeof(path))) {
        call->status = UBUS_STATUS_CONNECTION_FAILED;
        break;
      }
      const int result = call->kind == BUS_CONNECT ? kemi_wlan_interface_connect(call->ifname, NULL, 0)
                                                   : kemi_wlan_interface_up_set(call->ifname, NULL, 0);
      if (result != 0 && !is_kemi_wlan_daemon_process_exist()) call->status = UBUS_STATUS_CONNECTION_FAILED;
      else blobmsg_add_u32(&call->reply, "result", (uint32_t)result);
      break;
    }
    case BUS_CTRL:
      controlRun(call, controlDeadline);
      break;
    case BUS_STATIONS:
      stationsRun(call, controlDeadline);
      break;
    case BUS_KICK:
      kickRun(call, controlDeadline);
      break;
  }
}
