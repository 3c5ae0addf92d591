/* SPDX-License-Identifier: MIT */
/* kemi_wlan_ubus: the daemon's functions, status, stations and radio events
   on ubus. A client of the daemon like the CLI: the module's client half and
   public functions only. The bus library's types stay in this folder. */
#ifndef KEMI_BUS_H
#define KEMI_BUS_H

#include <libubox/blobmsg.h>
#include <libubus.h>
#include <stdint.h>

enum bus_call_kind { BUS_STATUS, BUS_RADIOS, BUS_FUNCTION, BUS_CONNECT, BUS_UP, BUS_CTRL, BUS_STATIONS, BUS_KICK };

#define BUS_USER_SIZE 32
/* Calls one user other than root may have waiting or running; over it a
   call is refused with BUS_STATUS_SHARE_FULL at once. */
#define BUS_USER_CALLS_MAX 16
/* Root's own share, whatever the others hold. */
#define BUS_ROOT_CALLS_MAX 256
/* Calls of all users but root together (32 full shares). */
#define BUS_CALLS_MAX 512
#define BUS_STATUS_SHARE_FULL UBUS_STATUS_NO_MEMORY
/* Stations listed at most by one call. */
#define BUS_STATIONS_MAX 256
/* A reply's bytes at most, well under ubusd's message cap (about 1 MB, past
   which it drops the connection): stations and ctrl's fields stop before it
   and say "truncated". */
#define BUS_REPLY_MAX (128 * 1024)

/* One call to the daemon (or to a control socket), queued by its user and
   run in turn. The worker fills status and reply; the loop sends them. */
struct bus_user;
struct bus_call {
  struct bus_call* next; /* in its lane's queue */
  struct bus_user* owner;
  unsigned long long sequence; /* the order calls came in */
  long long deadline;          /* monotonic ms: past it the caller has given up */
  enum bus_call_kind kind;
  char ifname[16];
  char user[BUS_USER_SIZE]; /* who calls, as ubusd says ("" when it does not) */
  unsigned generation;      /* the bus connection it came on */
  uint32_t code;
  int parse;                /* ctrl: the reply's key=value lines as a table too */
  struct ubus_request_data request; /* deferred */
  int status;
  struct blob_buf reply;
  char function[256];
  char command[4096];
  char mac[18];  /* kick: the station */
  char* object; /* the input object's text, or none */
};

/* call_queue.c: calls are taken from their users in turn (root first among
   equals) and run one at a time in each lane (the daemon's, and one per
   radio for its control peer), each on a thread of its own; done runs on the
   bus's loop when one has ended. */
int busQueueStart(void (*done)(struct bus_call* call));
/* Queues a call; -1 when its user's share (or the table of users) is full. */
int busQueuePut(struct bus_call* call);

/* call_run.c: what a call does, on its lane's worker thread. */
void busCallRun(struct bus_call* call);
/* Its bound: the public functions' 30 s, or KEMI_WLAN_REPLY_TIMEOUT_MS when shorter. */
int busCallBoundMs(void);
long long busMonotonicMs(void);

/* bus_reply.c: reply shapes. Text fields are valid UTF-8 (utf8TextMake). */
void busStringAdd(struct blob_buf* buf, const char* name, const char* text, size_t length);
/* Whether more bytes fit the reply within BUS_REPLY_MAX. */
int busReplyRoom(const struct blob_buf* buf, size_t more);
/* The daemon's status lines, typed by name, nested by the part before the dot. */
void busStatusAdd(struct blob_buf* buf, char* text);
/* The radios of the daemon's status lines, each access point's with what its
   control peer's STATUS says (state, channel, frequency, ssid, bssid,
   stations), asked of all at once within ms. */
void busRadiosAdd(struct blob_buf* buf, const char* text, int ms);
/* key=value lines as fields of the open table; integers where the text is one. */
void busValuesAdd(struct blob_buf* buf, const char* text, size_t length);

/* bus_methods.c: the object kemi_wlan and its methods. */
extern struct ubus_object busObject;
/* The connection calls are answered on, and its generation; NULL while the
   bus is lost. */
void busMethodsContext(struct ubus_context* ctx, unsigned generation);
/* Starts the queue whose ends answer the deferred calls. */
int busMethodsStart(void);

/* bus_events.c: the radios' events as the ubus event "kemi_wlan.event" and
   as notifications of the object. */
void busEventsStart(void);
void busEventsContext(struct ubus_context* ctx);

/* A station's MAC: six pairs of hex digits separated by colons, length bytes. */
int busMacIs(const char* word, size_t length);
/* wlan0..wlan5, or one of its extra BSSes or virtual interfaces (wlanN-M,
   wlanN.M, M up to three digits), as the daemon's radio table counts them. */
int busRadioNameKnown(const char* ifname);

/* The control socket of a radio, hostapd's first; 0 when it has none. */
int busControlPath(const char* ifname, char* path, size_t size);
/* wpa_ctrl_open from any of the bridge's threads: the module's client names
   its local socket by a counter of the process, so opens take turns. */
struct wpa_ctrl* busControlOpen(const char* path);
/* ISO 8601 with the zone's offset, to the millisecond. */
void busTimestamp(char* text, size_t size);

#endif
