/* SPDX-License-Identifier: MIT */
/* The queue of calls to the daemon, kept on the bus's loop: a queue per
   calling user, taken in turns (each user with calls waiting gets one per
   round, root first), so that no caller's flood holds another's calls. One
   worker thread runs the calls one at a time, so that the loop never waits
   for the daemon; it is handed the next call when it is idle, and tells the
   loop of each end through a pipe. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <libubox/uloop.h>

#include "bus/bus.h"

struct user_queue {
  char user[BUS_USER_SIZE];
  struct bus_call* first;
  struct bus_call* last;
  int calls; /* waiting and running */
  int served; /* had its call in this round */
};

static struct user_queue users[BUS_USERS_MAX];
static int lastServed = -1;
static int workerBusy = 0;

static struct bus_call* handed = NULL;
static pthread_mutex_t handLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t handFilled = PTHREAD_COND_INITIALIZER;
static int donePipe[2] = {-1, -1};
static struct uloop_fd doneFd;
static void (*callDone)(struct bus_call*) = NULL;

static struct user_queue* userFind(const char* user, int add) {
  struct user_queue* free = NULL;
  for (int i = 0; i < BUS_USERS_MAX; ++i) {
    if (users[i].calls > 0 && strcmp(users[i].user, user) == 0) return &users[i];
    if (users[i].calls == 0 && free == NULL) free = &users[i];
  }
  if (!add || free == NULL) return NULL;
  snprintf(free->user, sizeof(free->user), "%s", user);
  free->first = free->last = NULL;
  free->served = 0;
  return free;
}

/* The next user to run a call: root if it has not had its turn this round,
   else the next in the ring after the last served; a round ends when every
   user waiting has had one. */
static int turnNext(void) {
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < BUS_USERS_MAX; ++i)
      if (users[i].first != NULL && !users[i].served && strcmp(users[i].user, "root") == 0) return i;
    for (int k = 1; k <= BUS_USERS_MAX; ++k) {
      const int i = (lastServed + k + BUS_USERS_MAX) % BUS_USERS_MAX;
      if (users[i].first != NULL && !users[i].served) return i;
    }
    for (int i = 0; i < BUS_USERS_MAX; ++i) users[i].served = 0;
  }
  return -1;
}

static void workerHand(void) {
  if (workerBusy) return;
  const int next = turnNext();
  if (next < 0) return;
  struct user_queue* q = &users[next];
  struct bus_call* call = q->first;
  q->first = call->next;
  if (q->first == NULL) q->last = NULL;
  q->served = 1;
  lastServed = next;
  workerBusy = 1;
  pthread_mutex_lock(&handLock);
  handed = call;
  pthread_cond_signal(&handFilled);
  pthread_mutex_unlock(&handLock);
}

static void* worker(void* unused) {
  (void)unused;
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarmOnly, NULL);
  for (;;) {
    pthread_mutex_lock(&handLock);
    while (handed == NULL) pthread_cond_wait(&handFilled, &handLock);
    struct bus_call* call = handed;
    handed = NULL;
    pthread_mutex_unlock(&handLock);
    busCallRun(call);
    (void)!write(donePipe[1], &call, sizeof(call));
  }
  return NULL;
}

static void doneRead(struct uloop_fd* fd, unsigned int events) {
  (void)events;
  struct bus_call* call;
  while (read(fd->fd, &call, sizeof(call)) == (ssize_t)sizeof(call)) {
    struct user_queue* q = userFind(call->user, 0);
    if (q != NULL) q->calls--;
    workerBusy = 0;
    callDone(call);
  }
  workerHand();
}

int busQueueStart(void (*done)(struct bus_call* call)) {
  callDone = done;
  if (pipe2(donePipe, O_CLOEXEC) != 0) return -1;
  fcntl(donePipe[0], F_SETFL, O_NONBLOCK);
  doneFd.fd = donePipe[0];
  doneFd.cb = doneRead;
  uloop_fd_add(&doneFd, ULOOP_READ);
  /* The bound's signal reaches the worker alone: it interrupts the call's wait. */
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarmOnly, NULL);
  pthread_t thread;
  return pthread_create(&thread, NULL, worker, NULL) == 0 ? 0 : -1;
}

int busQueuePut(struct bus_call* call) {
  struct user_queue* q = userFind(call->user, 1);
  if (q == NULL || q->calls >= BUS_USER_CALLS_MAX) return -1;
  call->next = NULL;
  if (q->last != NULL) q->last->next = call;
  else q->first = call;
  q->last = call;
  q->calls++;
  workerHand();
  return 0;
}
