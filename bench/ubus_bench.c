/* SPDX-License-Identifier: MIT */
/* The bus bridge's own cost: one `ubus call kemi_wlan up` round trip against
   the public function called directly and against a bare ubus call to an
   object that does nothing, interleaved in rounds in one run. The bridge's
   cost is the bus call less the direct one; it should be at most one bare
   round trip. Run by bench/ubus_bench.sh, which starts ubusd, the daemon
   and the bridge.
     ubus_bench SOCKET */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <signal.h>
#include <sys/wait.h>

#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <libubus.h>

#include "kemi_wlan_radio.h"

#define ROUNDS 10
#define CALLS 200

static double nowUs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int nothing(struct ubus_context* ctx, struct ubus_object* obj, struct ubus_request_data* req,
                   const char* method, struct blob_attr* msg) {
  (void)ctx, (void)obj, (void)req, (void)method, (void)msg;
  return 0;
}
static const struct ubus_method FLOOR_METHODS[] = {UBUS_METHOD_NOARG("nothing", nothing)};
static struct ubus_object_type floorType = UBUS_OBJECT_TYPE("kemi_floor", FLOOR_METHODS);
static struct ubus_object floorObject = {
    .name = "kemi_floor", .type = &floorType, .methods = FLOOR_METHODS, .n_methods = 1};

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: ubus_bench SOCKET\n");
    return 2;
  }
  const pid_t floor = fork();
  if (floor == 0) {
    uloop_init();
    struct ubus_context* ctx = ubus_connect(argv[1]);
    if (ctx == NULL || ubus_add_object(ctx, &floorObject) != 0) _exit(1);
    ubus_add_uloop(ctx);
    uloop_run();
    _exit(0);
  }
  struct ubus_context* ctx = ubus_connect(argv[1]);
  uint32_t bridge = 0, bare = 0;
  for (int i = 0; i < 100 && (ubus_lookup_id(ctx, "kemi_floor", &bare) != 0); ++i) usleep(10000);
  if (ctx == NULL || ubus_lookup_id(ctx, "kemi_wlan", &bridge) != 0 || bare == 0) {
    fprintf(stderr, "ubus_bench: the bridge or the floor object is not on the bus\n");
    kill(floor, SIGKILL);
    return 1;
  }
  static struct blob_buf args;
  blob_buf_init(&args, 0);
  blobmsg_add_string(&args, "ifname", "wlan0");
  static struct blob_buf none;
  blob_buf_init(&none, 0);
  double direct[ROUNDS], bus[ROUNDS], floorTrip[ROUNDS];
  int failed = 0;
  for (int r = 0; r < ROUNDS; ++r) {
    double t = nowUs();
    for (int i = 0; i < CALLS; ++i) failed |= kemi_wlan_interface_up_set("wlan0", NULL, 0) != 0;
    direct[r] = (nowUs() - t) / CALLS;
    t = nowUs();
    for (int i = 0; i < CALLS; ++i) failed |= ubus_invoke(ctx, bridge, "up", args.head, NULL, NULL, 5000) != 0;
    bus[r] = (nowUs() - t) / CALLS;
    t = nowUs();
    for (int i = 0; i < CALLS; ++i) failed |= ubus_invoke(ctx, bare, "nothing", none.head, NULL, NULL, 5000) != 0;
    floorTrip[r] = (nowUs() - t) / CALLS;
  }
  kill(floor, SIGTERM);
  waitpid(floor, NULL, 0);
  qsort(direct, ROUNDS, sizeof(double), compare);
  qsort(bus, ROUNDS, sizeof(double), compare);
  qsort(floorTrip, ROUNDS, sizeof(double), compare);
  const double d = direct[ROUNDS / 2], b = bus[ROUNDS / 2], f = floorTrip[ROUNDS / 2];
  printf("medians of %d rounds of %d calls: public function %.1f us, ubus call kemi_wlan up %.1f us, bare ubus call %.1f us\n",
         ROUNDS, CALLS, d, b, f);
  printf("the bridge's own cost: %.1f us = %.2fx a bare ubus round trip (target <= 1.00x)%s\n", b - d, (b - d) / f,
         failed ? "; SOME CALLS FAILED" : "");
  return failed ? 1 : 0;
}
