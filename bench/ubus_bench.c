/* SPDX-License-Identifier: MIT */
/* The bus bridge's own cost, interleaved in rounds in one run, against a
   bare ubus call to an object that does nothing:
   - `ubus call kemi_wlan call` against the same function run directly
     through the client half, as kemi_wlan_cli runs it;
   - `ubus call kemi_wlan up` against the public function called directly.
   A bus call is the direct call plus a bus round trip plus the bridge's own
   cost (its hand-over to the worker and back, the reply's data message);
   that own cost should be at most one more bare round trip. Run by
   bench/ubus_bench.sh, which starts ubusd, the daemon and the bridge.
     ubus_bench SOCKET
   With "memory N": N calls of status, every 100th a stations call of wlan0
   (the script's peer has 256 stations), for the bridge's memory after them.
     ubus_bench SOCKET memory N */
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

#include "help_objlist_sim.h"
#include "kemi_wlan_channel.h"
#include "kemi_wlan_radio.h"

#define ROUNDS 41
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

/* A function of the stand-in's that answers at once. */
#define FUNCTION "kemi_wlan_ssid_get"

/* The function through the daemon, as kemi_wlan_cli FUNCTION IFNAME runs it. */
static int functionRun(void) {
  static char pid[16];
  static char path[108];
  if (pid[0] == '\0') {
    snprintf(pid, sizeof(pid), "%d", (int)getpid());
    snprintf(path, sizeof(path), "/var/run/kemi_command_ended_socket_wlan0_%s", pid);
  }
  HelpObjList* obj = help_objCreate();
  int result = kemi_wlan_command_ended_socket_create(pid, "wlan0");
  if (result == 0) result = kemi_wlan_function_perform(FUNCTION, pid, "wlan0", obj, NON_BUFFER_OBJECT_OUTPUT_GET_FUNC, 0, 0);
  if (result == 0) {
    result = kemi_wlan_command_ended_socket_wait(FUNCTION, "wlan0", obj);
  } else {
    unlink(path);  /* the wait, which removes the file, was not reached */
  }
  help_objFree(obj);
  return result;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static int memoryCalls(const char* socket, long count) {
  struct ubus_context* ctx = ubus_connect(socket);
  uint32_t bridge = 0;
  if (ctx == NULL || ubus_lookup_id(ctx, "kemi_wlan", &bridge) != 0) return 1;
  static struct blob_buf none, radio;
  blob_buf_init(&none, 0);
  blob_buf_init(&radio, 0);
  blobmsg_add_string(&radio, "ifname", "wlan0");
  long failed = 0;
  for (long i = 1; i <= count; ++i)
    failed += i % 100 == 0 ? ubus_invoke(ctx, bridge, "stations", radio.head, NULL, NULL, 5000) != 0
                           : ubus_invoke(ctx, bridge, "status", none.head, NULL, NULL, 5000) != 0;
  printf("%ld calls, %ld of them stations of 256: %ld failed\n", count, count / 100, failed);
  ubus_free(ctx);
  return failed != 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[2], "memory") == 0) return memoryCalls(argv[1], strtol(argv[3], NULL, 10));
  if (argc != 2) {
    fprintf(stderr, "usage: ubus_bench SOCKET [memory N]\n");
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
  static struct blob_buf callArgs;
  blob_buf_init(&callArgs, 0);
  blobmsg_add_string(&callArgs, "ifname", "wlan0");
  blobmsg_add_string(&callArgs, "function", FUNCTION);
  blobmsg_add_string(&callArgs, "output", "none");
  static struct blob_buf none;
  blob_buf_init(&none, 0);
  enum { UP_DIRECT, UP_BUS, CALL_DIRECT, CALL_BUS, BARE, FIGURES };
  double figures[FIGURES][ROUNDS];
  int failed = 0;
  for (int r = 0; r < ROUNDS; ++r) {
    double t = nowUs();
    for (int i = 0; i < CALLS; ++i) failed |= kemi_wlan_interface_up_set("wlan0", NULL, 0) != 0;
    figures[UP_DIRECT][r] = (nowUs() - t) / CALLS;
    t = nowUs();
    for (int i = 0; i < CALLS; ++i) failed |= ubus_invoke(ctx, bridge, "up", args.head, NULL, NULL, 5000) != 0;
    figures[UP_BUS][r] = (nowUs() - t) / CALLS;
    t = nowUs();
    for (int i = 0; i < CALLS; ++i) failed |= functionRun() != 0;
    figures[CALL_DIRECT][r] = (nowUs() - t) / CALLS;
    t = nowUs();
    for (int i = 0; i < CALLS; ++i) failed |= ubus_invoke(ctx, bridge, "call", callArgs.head, NULL, NULL, 5000) != 0;
    figures[CALL_BUS][r] = (nowUs() - t) / CALLS;
    t = nowUs();
    for (int i = 0; i < CALLS; ++i) failed |= ubus_invoke(ctx, bare, "nothing", none.head, NULL, NULL, 5000) != 0;
    figures[BARE][r] = (nowUs() - t) / CALLS;
  }
  kill(floor, SIGTERM);
  waitpid(floor, NULL, 0);
  /* Each round gives the bridge's own cost against that round's bare trip;
     the figure is the median of the rounds, with their spread. */
  static const struct {
    const char* method;
    const char* direct;
    int directAt, busAt;
  } ROWS[] = {{"call", "the client half", CALL_DIRECT, CALL_BUS}, {"up", "the public function", UP_DIRECT, UP_BUS}};
  double bareUs[ROUNDS];
  for (int r = 0; r < ROUNDS; ++r) bareUs[r] = figures[BARE][r];
  qsort(bareUs, ROUNDS, sizeof(double), compare);
  printf("%d interleaved rounds of %d calls: bare ubus call median %.1f us (%.1f to %.1f)\n", ROUNDS, CALLS,
         bareUs[ROUNDS / 2], bareUs[0], bareUs[ROUNDS - 1]);
  for (size_t i = 0; i < sizeof(ROWS) / sizeof(ROWS[0]); ++i) {
    double own[ROUNDS], bus[ROUNDS], direct[ROUNDS];
    for (int r = 0; r < ROUNDS; ++r) {
      bus[r] = figures[ROWS[i].busAt][r];
      direct[r] = figures[ROWS[i].directAt][r];
      own[r] = (bus[r] - direct[r] - figures[BARE][r]) / figures[BARE][r];
    }
    qsort(own, ROUNDS, sizeof(double), compare);
    qsort(bus, ROUNDS, sizeof(double), compare);
    qsort(direct, ROUNDS, sizeof(double), compare);
    printf("ubus call kemi_wlan %s %.1f us, %s directly %.1f us: the bridge's own cost (bus - direct - bare) "
           "%.2fx a bare round trip, median (target <= 1.25x); rounds %.2f / %.2f / %.2f / %.2f / %.2fx "
           "(min, quartiles, max)\n",
           ROWS[i].method, bus[ROUNDS / 2], ROWS[i].direct, direct[ROUNDS / 2], own[ROUNDS / 2], own[0],
           own[ROUNDS / 4], own[ROUNDS / 2], own[3 * ROUNDS / 4], own[ROUNDS - 1]);
  }
  if (failed) printf("SOME CALLS FAILED\n");
  return failed ? 1 : 0;
}
