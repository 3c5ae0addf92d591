/* SPDX-License-Identifier: MIT */
/* kemi_wlan_ubus: puts kemi_wlan_daemon's functions, status, stations and
   radio events on ubus as the object kemi_wlan. It reconnects to the bus by
   itself when ubusd restarts, and never waits for the daemon in the bus's
   loop. */
#define _GNU_SOURCE
#include <getopt.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libubox/uloop.h>

#include "bus/bus.h"

static const char USAGE[] =
    "usage: kemi_wlan_ubus [-s SOCKET] [-c CPU]\n"
    "\n"
    "Puts kemi_wlan_daemon on ubus: the object kemi_wlan (status, radios,\n"
    "stations, call, connect, up, ctrl), its notifications and the event\n"
    "kemi_wlan.event for the radios' events.\n"
    "\n"
    "  -s SOCKET     the ubus socket (default: libubus's)\n"
    "  -c CPU        keep the bridge on this CPU (default: the scheduler places it)\n"
    "  -h, --help    this text\n"
    "      --version the version\n";

static struct ubus_context bus;
static const char* busPath = NULL;
static unsigned generation = 0;
static struct uloop_timeout reconnectTimer;
static int reconnectMs = 0;

/* Only when asked: placement is the scheduler's and the service manager's. */
static int cpuKeep(const char* text) {
  char* end = NULL;
  const long cpu = strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || cpu < 0 || cpu >= CPU_SETSIZE) return -1;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET((int)cpu, &one);
  return sched_setaffinity(0, sizeof(one), &one);
}

static void busUse(struct ubus_context* ctx) {
  busMethodsContext(ctx, generation);
  busEventsContext(ctx);
}

static void busLost(struct ubus_context* ctx);

/* Retries from 50 ms, doubling to 1 s; only the first loss and the object's
   registration again are told, never a retry. */
static void busReconnect(struct uloop_timeout* timer) {
  if (ubus_reconnect(&bus, busPath) != 0) {
    reconnectMs = reconnectMs < 500 ? reconnectMs * 2 : 1000;
    uloop_timeout_set(timer, reconnectMs);
    return;
  }
  ubus_add_uloop(&bus);
  bus.connection_lost = busLost;
  busUse(&bus);
  printf("kemi_wlan_ubus: registered kemi_wlan again (id %08x)\n", busObject.id);
}

static void busLost(struct ubus_context* ctx) {
  (void)ctx;
  /* Calls deferred on the lost connection are not answered on the next. */
  ++generation;
  busMethodsContext(NULL, generation);
  busEventsContext(NULL);
  busObject.has_subscribers = false;
  printf("kemi_wlan_ubus: lost the bus; reconnecting\n");
  reconnectMs = 50;
  reconnectTimer.cb = busReconnect;
  uloop_timeout_set(&reconnectTimer, reconnectMs);
}

/* The first connection: tried every second until ubusd is there. */
static void busConnect(struct uloop_timeout* timer) {
  static int told = 0;
  if (ubus_connect_ctx(&bus, busPath) != 0) {
    if (!told) printf("kemi_wlan_ubus: no bus at %s yet; trying every second\n", busPath != NULL ? busPath : "ubusd's socket");
    told = 1;
    uloop_timeout_set(timer, 1000);
    return;
  }
  ubus_add_uloop(&bus);
  bus.connection_lost = busLost;
  if (ubus_add_object(&bus, &busObject) != 0) {
    printf("kemi_wlan_ubus: cannot register kemi_wlan; trying again\n");
    ubus_shutdown(&bus);
    uloop_timeout_set(timer, 1000);
    return;
  }
  busUse(&bus);
  printf("kemi_wlan_ubus: registered kemi_wlan (id %08x)\n", busObject.id);
}

int main(int argc, char** argv) {
  static const struct option OPTIONS[] = {
      {"help", no_argument, NULL, 'h'}, {"version", no_argument, NULL, 'V'}, {NULL, 0, NULL, 0}};
  const char* cpu = NULL;
  for (int id; (id = getopt_long(argc, argv, "s:c:h", OPTIONS, NULL)) != -1;) {
    switch (id) {
      case 's':
        busPath = optarg;
        break;
      case 'c':
        cpu = optarg;
        break;
      case 'h':
        fputs(USAGE, stdout);
        return 0;
      case 'V':
        printf("kemi_wlan_ubus %s\n", KEMI_VERSION);
        return 0;
      default:
        fputs(USAGE, stderr);
        return 2;
    }
  }
  if (optind != argc) {
    fputs(USAGE, stderr);
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);
  if (cpu != NULL && cpuKeep(cpu) != 0) {
    fprintf(stderr, "kemi_wlan_ubus: cannot keep to CPU '%s'\n", cpu);
    return 2;
  }
  uloop_init();
  if (busMethodsStart() != 0) {
    fprintf(stderr, "kemi_wlan_ubus: cannot start the queue of calls\n");
    return 1;
  }
  static struct uloop_timeout connectTimer = {.cb = busConnect};
  busConnect(&connectTimer);
  busEventsStart();
  uloop_run();
  uloop_done();
  return 0;
}
