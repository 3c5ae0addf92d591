/* SPDX-License-Identifier: MIT */
/* The queue of calls, kept on the bus's loop. Calls run in lanes, each with
   one worker thread of its own, so that the loop never waits: the daemon's
   lane (functions, status, connect, up) and one lane per radio for what talks
   to its control peer (stations, ctrl), so a slow radio delays only its own
   callers. In each lane the users take turns: each user with calls waiting
   there gets one per round, root first, the others in the order their calls
   came. Shares are per user: root's of its own, every other user's
   BUS_USER_CALLS_MAX, and all users but root together BUS_CALLS_MAX; at that
   total a newcomer's call takes the place of the newest waiting call of the
   user holding the most, while that user holds more than the newcomer would.
   A call whose bound passed while it waited is answered TIMEOUT unrun. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <libubox/uloop.h>

#include "bus/bus.h"

#define LANES (1 + 6)

struct bus_user {
  struct bus_user* next;
  char name[BUS_USER_SIZE];
  int calls;                      /* waiting and running, in every lane */
  unsigned servedRound[LANES];    /* the round of the lane it last had a call in */
};

struct lane {
  struct bus_call* first; /* waiting, in the order they came */
  struct bus_call* last;
  unsigned round;
  int busy;
  struct bus_call* handed;
  pthread_mutex_t lock;
  pthread_cond_t filled;
  int index;
  int started; /* its thread, made when the lane is first used */
};

static struct bus_user* users = NULL;
static int othersCalls = 0; /* of every user but root */
static struct lane lanes[LANES];
static int donePipe[2] = {-1, -1};
static struct uloop_fd doneFd;
static void (*callDone)(struct bus_call*) = NULL;

long long busMonotonicMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static int rootIs(const struct bus_user* user) { return strcmp(user->name, "root") == 0; }

static struct bus_user* userGet(const char* name) {
  for (struct bus_user* u = users; u != NULL; u = u->next)
    if (strcmp(u->name, name) == 0) return u;
  struct bus_user* u = calloc(1, sizeof(*u));
  if (u == NULL) return NULL;
  snprintf(u->name, sizeof(u->name), "%s", name);
  u->next = users;
  users = u;
  return u;
}

/* A user without calls is forgotten: one that comes back starts unserved. */
static void userForgetIdle(struct bus_user* user) {
  if (user->calls > 0) return;
  for (struct bus_user** at = &users; *at != NULL; at = &(*at)->next)
    if (*at == user) {
      *at = user->next;
      free(user);
      return;
    }
}

static void callCounted(struct bus_call* call, int in) {
  struct bus_user* user = call->owner;
  if (!rootIs(user)) othersCalls += in ? 1 : -1;
  if (in) {
    user->calls++;
  } else {
    user->calls--;
    userForgetIdle(user);
  }
}

static int laneOf(const struct bus_call* call) {
  if (call->kind != BUS_CTRL && call->kind != BUS_STATIONS && call->kind != BUS_KICK) return 0;
  return 1 + (call->ifname[4] - '0');
}

static void laneRemove(struct lane* lane, struct bus_call* call, struct bus_call* before) {
  if (before != NULL) before->next = call->next;
  else lane->first = call->next;
  if (lane->last == call) lane->last = before;
  call->next = NULL;
}

/* The lane's next call: root's first while root has not had one this round,
   else the first waiting of a user who has not; a round ends when every
   user waiting has had one. */
static struct bus_call* turnTake(struct lane* lane) {
  for (int pass = 0; pass < 2; ++pass) {
    struct bus_call* chosen = NULL;
    struct bus_call* chosenBefore = NULL;
    struct bus_call* before = NULL;
    for (struct bus_call* c = lane->first; c != NULL; before = c, c = c->next) {
      if (c->owner->servedRound[lane->index] == lane->round) continue;
      if (rootIs(c->owner)) {
        chosen = c;
        chosenBefore = before;
        break;
      }
      if (chosen == NULL) {
        chosen = c;
        chosenBefore = before;
      }
    }
    if (chosen != NULL) {
      laneRemove(lane, chosen, chosenBefore);
      chosen->owner->servedRound[lane->index] = lane->round;
      return chosen;
    }
    if (lane->first == NULL) return NULL;
    lane->round++;
  }
  return NULL;
}

static void finished(struct bus_call* call) {
  callCounted(call, 0);
  callDone(call);
}

static void* worker(void* argument);

/* A lane's thread, made when it is first needed: a bridge at rest keeps
   only the daemon's. */
static int laneStart(struct lane* lane) {
  if (lane->started) return 0;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  /* Small stacks: a worker's deepest use is a few control replies. */
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  const int made = pthread_create(&thread, &attributes, worker, lane);
  pthread_attr_destroy(&attributes);
  lane->started = made == 0;
  return made == 0 ? 0 : -1;
}

static void laneHand(struct lane* lane) {
  while (!lane->busy) {
    struct bus_call* call = turnTake(lane);
    if (call == NULL) return;
    /* Its caller has given up: answered as such, never run. */
    if (busMonotonicMs() >= call->deadline) {
      call->status = UBUS_STATUS_TIMEOUT;
      finished(call);
      continue;
    }
    if (laneStart(lane) != 0) {
      call->status = UBUS_STATUS_NO_MEMORY;
      finished(call);
      continue;
    }
    lane->busy = 1;
    pthread_mutex_lock(&lane->lock);
    lane->handed = call;
    pthread_cond_signal(&lane->filled);
    pthread_mutex_unlock(&lane->lock);
  }
}

static void* worker(void* argument) {
  struct lane* lane = argument;
  /* The daemon lane's bound is a timer's signal, which reaches its worker alone. */
  if (lane->index == 0) {
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarmOnly, NULL);
  }
  for (;;) {
    pthread_mutex_lock(&lane->lock);
    while (lane->handed == NULL) pthread_cond_wait(&lane->filled, &lane->lock);
    struct bus_call* call = lane->handed;
    lane->handed = NULL;
    pthread_mutex_unlock(&lane->lock);
    busCallRun(call);
    (void)!write(donePipe[1], &call, sizeof(call));
  }
  return NULL;
}

static void doneRead(struct uloop_fd* fd, unsigned int events) {
  (void)events;
  struct bus_call* call;
  while (read(fd->fd, &call, sizeof(call)) == (ssize_t)sizeof(call)) {
    struct lane* lane = &lanes[laneOf(call)];
    lane->busy = 0;
    finished(call);
    laneHand(lane);
  }
}

int busQueueStart(void (*done)(struct bus_call* call)) {
  callDone = done;
  if (pipe2(donePipe, O_CLOEXEC) != 0) return -1;
  fcntl(donePipe[0], F_SETFL, O_NONBLOCK);
  doneFd.fd = donePipe[0];
  doneFd.cb = doneRead;
  uloop_fd_add(&doneFd, ULOOP_READ);
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarmOnly, NULL);
  for (int i = 0; i < LANES; ++i) {
    struct lane* lane = &lanes[i];
    lane->index = i;
    lane->round = 1;
    pthread_mutex_init(&lane->lock, NULL);
    pthread_cond_init(&lane->filled, NULL);
  }
  return laneStart(&lanes[0]);
}

/* At the total: the newest waiting call of the user holding the most, when
   that user holds more than the newcomer would; NULL otherwise. */
static struct bus_call* placeGiven(const struct bus_user* newcomer) {
  const struct bus_user* heaviest = NULL;
  for (const struct bus_user* u = users; u != NULL; u = u->next)
    if (!rootIs(u) && (heaviest == NULL || u->calls > heaviest->calls)) heaviest = u;
  if (heaviest == NULL || heaviest->calls <= newcomer->calls + 1) return NULL;
  struct bus_call* newest = NULL;
  for (int i = 0; i < LANES; ++i)
    for (struct bus_call* c = lanes[i].first; c != NULL; c = c->next)
      if (c->owner == heaviest && (newest == NULL || c->sequence > newest->sequence)) newest = c;
  if (newest == NULL) return NULL;
  struct lane* lane = &lanes[laneOf(newest)];
  struct bus_call* before = NULL;
  for (struct bus_call* c = lane->first; c != newest; c = c->next) before = c;
  laneRemove(lane, newest, before);
  return newest;
}

int busQueuePut(struct bus_call* call) {
  static unsigned long long sequence = 0;
  struct bus_user* user = userGet(call->user);
  if (user == NULL) return -1;
  const int root = rootIs(user);
  struct bus_call* given = NULL;
  if (user->calls >= (root ? BUS_ROOT_CALLS_MAX : BUS_USER_CALLS_MAX) ||
      (!root && othersCalls >= BUS_CALLS_MAX && (given = placeGiven(user)) == NULL)) {
    userForgetIdle(user);
    return -1;
  }
  call->owner = user;
  call->sequence = ++sequence;
  callCounted(call, 1);
  if (given != NULL) {
    given->status = BUS_STATUS_SHARE_FULL;
    finished(given);
  }
  struct lane* lane = &lanes[laneOf(call)];
  call->next = NULL;
  if (lane->last != NULL) lane->last->next = call;
  else lane->first = call;
  lane->last = call;
  laneHand(lane);
  return 0;
}
