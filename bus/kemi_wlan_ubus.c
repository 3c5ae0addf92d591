/* SPDX-License-Identifier: MIT */
/* kemi_wlan_ubus: puts kemi_wlan_daemon's functions, status and radio events
   on ubus as the object kemi_wlan. It reconnects to the bus by itself when
   ubusd restarts, and never waits for the daemon in the bus's loop. */
#define _GNU_SOURCE
#include <getopt.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <libubox/uloop.h>

#include "bus/bus.h"

static const char USAGE[] =
    "usage: kemi_wlan_ubus [-s SOCKET]\n"
    "\n"
    "Puts kemi_wlan_daemon on ubus: the object kemi_wlan (status, radios, call,\n"
    "connect, up, ctrl) and the event kemi_wlan.event for the radios' events.\n"
    "\n"
    "  -s SOCKET     the ubus socket (default: libubus's)\n"
    "  -h, --help    this text\n"
    "      --version the version\n";

static struct ubus_auto_conn bus;

/* The bus's loop and the worker hand every call over and back: on one CPU
   that is a switch, across CPUs a wake-up of an idle one. Both stay on the
   CPU the bridge starts on, within the CPUs it was given. */
static void threadsKeptTogether(void) {
  cpu_set_t allowed;
  const int cpu = sched_getcpu();
  if (cpu < 0 || sched_getaffinity(0, sizeof(allowed), &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  sched_setaffinity(0, sizeof(one), &one);
}

static int objectAdded = 0;

static void busConnected(struct ubus_context* ctx) {
  busMethodsContext(ctx);
  /* A reconnect registers the object again by itself. */
  if (!objectAdded && ubus_add_object(ctx, &busObject) == 0) objectAdded = 1;
}

int main(int argc, char** argv) {
  static const struct option OPTIONS[] = {
      {"help", no_argument, NULL, 'h'}, {"version", no_argument, NULL, 'V'}, {NULL, 0, NULL, 0}};
  const char* socketPath = NULL;
  for (int id; (id = getopt_long(argc, argv, "s:h", OPTIONS, NULL)) != -1;) {
    switch (id) {
      case 's':
        socketPath = optarg;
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
  uloop_init();
  threadsKeptTogether();
  if (busMethodsStart() != 0) {
    fprintf(stderr, "kemi_wlan_ubus: cannot start the queue of calls\n");
    return 1;
  }
  bus.path = socketPath;
  bus.cb = busConnected;
  ubus_auto_connect(&bus);
  busEventsStart(&bus.ctx);
  uloop_run();
  uloop_done();
  return 0;
}
