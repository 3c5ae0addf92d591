/* SPDX-License-Identifier: MIT */
/* kemi_wlan_ubus: the daemon's functions, status and radio events on ubus.
   A client of the daemon like the CLI: the module's client half and public
   functions only. The bus library's types stay in this folder. */
#ifndef KEMI_BUS_H
#define KEMI_BUS_H

#include <libubus.h>
#include <stdint.h>

enum bus_call_kind { BUS_STATUS, BUS_RADIOS, BUS_FUNCTION, BUS_CONNECT, BUS_UP, BUS_CTRL };

#define BUS_TEXT_SIZE 12288
#define BUS_ENTRIES_SIZE 8192

/* One call to the daemon (or to a control socket), queued and run in turn.
   The texts come last: a new call clears what comes before them. */
struct bus_call {
  enum bus_call_kind kind;
  char ifname[16];
  uint32_t code;
  size_t entriesLength;
  int hasObject;
  struct ubus_request_data request; /* deferred */
  /* What it gave: a ubus status, the function's result, and its text (the
     status, a control reply, or the output object as entries or text). */
  int status;
  int result;
  int outputIsEntries;
  size_t textLength;
  char function[256];
  char command[4096];
  /* The input object: name, value, name, value..., each terminated. */
  char entries[BUS_ENTRIES_SIZE];
  char text[BUS_TEXT_SIZE];
};

/* call_queue.c: calls run one at a time, in order, on a thread of their own;
   done runs on the bus's loop when one has ended. */
int busQueueStart(void (*done)(struct bus_call* call));
/* Queues a call; -1 when the queue is full. */
int busQueuePut(struct bus_call* call);

/* bus_methods.c: the object kemi_wlan and its methods. */
extern struct ubus_object busObject;
void busMethodsContext(struct ubus_context* ctx);
/* Starts the queue whose ends answer the deferred calls. */
int busMethodsStart(void);

/* bus_events.c: the radios' events as the ubus event "kemi_wlan.event". */
void busEventsStart(struct ubus_context* ctx);

/* The control socket of a radio, hostapd's first; 0 when it has none. */
int busControlPath(const char* ifname, char* path, size_t size);
/* ISO 8601 with the zone's offset, to the millisecond. */
void busTimestamp(char* text, size_t size);

#endif
