// SPDX-License-Identifier: MIT
// No reply lost under load: 1, 8, 64 and 256 clients, a quarter of them
// writing 2 ms after connecting, every reply checked against the command
// that asked for it; the same load against the protocol's floor for the
// throughput ratio. Then honest clients that write 5, 20 and 50 ms after
// connecting while another user keeps 200 silent connections and replaces
// the oldest all the time: all of them must be served. Then one user
// flooding refused requests from 1 and 8 processes beside root's clients,
// 100 users churning silent connections beside one honest user, 1,000 users
// holding one each beside an honest user, and root's 1,000 clients at the
// total cap with late writers.
//   KEMI_BENCH_LOAD_MS=N   milliseconds per load figure (10000)
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "tests/support/load_client.h"
#include "tests/support/process.h"
#include "tests/support/raw_client.h"

using namespace kemitest;

namespace {

constexpr const char* FLOOR_SOCKET = "/var/run/kemi_floor_socket";
constexpr uid_t CHURN_UID = 12345;
constexpr int CHURN_HELD = 200;


// Another user's process that holds CHURN_HELD silent connections and
// replaces the oldest one all the time, until killed; -1 when no other user
// can be had here.
pid_t churnStart() {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (setgroups(0, nullptr) != 0 || setgid(CHURN_UID) != 0 || setuid(CHURN_UID) != 0) _exit(1);
    std::deque<int> held;
    for (;;) {
      const int fd = socketConnect("/var/run/kemi_command_socket", true);
      if (fd >= 0) held.push_back(fd);
      if (static_cast<int>(held.size()) > CHURN_HELD) {
        close(held.front());
        held.pop_front();
      }
      if (ready[1] >= 0 && static_cast<int>(held.size()) == CHURN_HELD) {
        (void)!write(ready[1], "r", 1);
        close(ready[1]);
        ready[1] = -1;
      }
      if (fd < 0) usleep(200);
    }
  }
  close(ready[1]);
  char byte;
  const bool started = pid > 0 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (!started && pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// The no-loss figure of clients that write delay ms after connecting.
LoadResult lateWriters(int clients, int delay, int commands, int pidBase) {
  LoadSpec plan;
  plan.clients = clients;
  plan.slowEvery = delay > 0 ? 1 : 0;
  plan.writeDelayMs = delay;
  plan.commandsPerClient = commands;
  plan.pidBase = pidBase;
  return loadRun(plan);
}

// One user's processes sending whole requests that are refused (no reply
// socket of theirs) as fast as they can, beside root's clients: every one of
// root's answered, and one raw client's rate against the same without it.
double rawRate(int runMs, int pidBase, long& lost) {
  LoadSpec raw;
  raw.runMs = runMs / 4;
  raw.pidBase = pidBase;
  const LoadResult r = loadRun(raw);
  lost += r.lost;
  return static_cast<double>(r.answered) / r.seconds;
}

bool floodFigure(int runMs) {
  long lost = 0;
  const double quietRate = rawRate(runMs, 829000, lost);
  bool clean = lost == 0;
  for (const int processes : {1, 8}) {
    UserProcesses flood;
    bool started = true;
    for (int i = 0; i < processes && started; ++i)
      started = flood.start(CHURN_UID, [] { requestSend(requestText("4242", "kemi_wlan_interface_up_set", "wlan0")); });
    if (!started) {
      printf("flood: skipped, no other user can be had here\n");
      return true;
    }
    usleep(300 * 1000);
    printf("flood: uid %d sends refused requests from %d process%s\n", static_cast<int>(CHURN_UID), processes,
           processes == 1 ? "" : "es");
    for (const int delay : {0, 5, 20}) {
      const LoadResult r = lateWriters(20, delay, 5, 810000 + processes * 1000 + delay * 10);
      printf("  root clients writing after %2d ms: served %ld of %ld, median %.1f ms, max %.1f ms\n", delay, r.answered,
             r.sent, r.percentileMs(0.5), r.percentileMs(1.0));
      clean = clean && r.answered == r.sent;
    }
    lost = 0;
    const double rate = rawRate(runMs, 830000 + processes, lost);
    printf("  one raw root client: %.0f commands/s, %.2fx the same without the flood, lost %ld\n", rate,
           quietRate > 0 ? rate / quietRate : 0, lost);
    clean = clean && lost == 0;
  }
  return clean;
}

// An honest user (uid, not root, its own reply socket) with one connection at
// a time, writing 5 ms after each connect: of its 60 commands, counts[0]
// served and counts[1] sent; false when the figures did not come back.
bool honestServed(uid_t uid, int pidBase, int (&counts)[2]) {
  int result[2];
  if (pipe(result) != 0) return false;
  OtherUser honest;
  honest.run(uid, [&] {
    const LoadResult r = lateWriters(1, 5, 60, pidBase);
    const int figures[2] = {static_cast<int>(r.answered), static_cast<int>(r.sent)};
    return write(result[1], figures, sizeof(figures)) == sizeof(figures);
  });
  const bool got = read(result[0], counts, sizeof(counts)) == sizeof(counts);
  honest.release();
  close(result[0]);
  close(result[1]);
  return got;
}

// 100 users each churning nine silent connections beside one honest user
// (not root, its own reply socket) with one connection at a time.
bool manyUsersFigure() {
  if (chmod("/var/run", 01777) != 0) return false;
  UserProcesses churn;
  for (uid_t uid = 20000; uid < 20100; ++uid)
    if (!churn.start(uid, [] {
          int fds[9];
          for (int& fd : fds) fd = socketConnect("/var/run/kemi_command_socket", true);
          usleep(50 * 1000);
          for (int fd : fds)
            if (fd >= 0) close(fd);
        })) {
      printf("users: skipped, no other user can be had here\n");
      return true;
    }
  usleep(300 * 1000);
  int counts[2] = {0, 0};
  const bool got = honestServed(30000, 840000, counts);
  churn.stop();
  printf("users: 100 users churn 9 silent connections each; one honest user served %d of %d, %d dropped\n", counts[0],
         counts[1], counts[1] - counts[0]);
  return got && counts[1] == 60 && counts[0] == counts[1];
}

// Root's flood past the total cap, a quarter of its 1,000 clients writing 2
// ms after connecting: connections give way all the time. Every written
// request must be answered, with its reply or the refusal, or its write
// must fail; none may be left in silence.
bool totalCapFigure(int runMs) {
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  setrlimit(RLIMIT_NOFILE, &limit);
  Daemon daemon;
  if (!daemon.launch()) return false;
  LoadSpec plan;
  plan.clients = 1000;
  plan.slowEvery = 4;
  plan.writeDelayMs = 2;
  plan.runMs = runMs;
  plan.pidBase = 850000;
  const LoadResult r = loadRun(plan);
  printf("total cap: root's 1000 clients, every 4th writing after 2 ms: %ld written, %ld answered, %ld refused "
         "(the refusal reply), %ld writes failed, %ld in silence, %ld mismatched\n",
         r.sent - r.refused, r.answered, r.refusals, r.refused, r.lost, r.mismatched);
  return r.lost == 0 && r.mismatched == 0;
}

// 1,000 users each holding one silent connection (a new one whenever it is
// dropped), past the share of users other than root, beside one honest user
// of a lower uid with one connection at a time.
bool thousandUsersFigure() {
  if (chmod("/var/run", 01777) != 0) return false;
  UserProcesses holders;
  for (uid_t uid = 20000; uid < 21000; ++uid)
    if (!holders.start(uid, [] {
          const int fd = socketConnect("/var/run/kemi_command_socket");
          struct pollfd dropped = {fd, POLLIN, 0};
          if (fd >= 0) poll(&dropped, 1, 2000);
          if (fd >= 0) close(fd);
        })) {
      printf("1000 users: skipped, no other user can be had here\n");
      return true;
    }
  usleep(500 * 1000);
  int counts[2] = {0, 0};
  const bool got = honestServed(1000, 845000, counts);
  holders.stop();
  printf("1000 users: each holds one silent connection; one honest user (uid 1000) served %d of %d, %d dropped\n",
         counts[0], counts[1], counts[1] - counts[0]);
  return got && counts[1] == 60 && counts[0] == counts[1];
}

}  // namespace

int main() {
  const char* setting = getenv("KEMI_BENCH_LOAD_MS");
  const int runMs = setting != nullptr && atoi(setting) > 0 ? atoi(setting) : 10000;
  Daemon daemon;
  Process floor;
  if (!daemon.launch() || !floor.start(KEMI_FLOOR_SERVER_PATH, {FLOOR_SOCKET}) ||
      !eventually([] { return socketListening(FLOOR_SOCKET); })) {
    fprintf(stderr, "load_bench: the daemon or the floor did not start (run it in scripts/sandbox)\n");
    return 1;
  }
  printf("load: %d ms per figure, every 4th client writes 2 ms after connecting\n", runMs);
  printf("%8s %8s %6s %10s %10s %12s %8s %8s %8s\n", "clients", "sent", "lost", "mismatched", "refused", "commands/s",
         "ratio", "p99 ms", "max ms");
  bool clean = true;
  for (const int clients : {1, 8, 64, 256}) {
    LoadSpec plan;
    plan.clients = clients;
    plan.slowEvery = 4;
    plan.writeDelayMs = 2;
    plan.runMs = runMs;
    const LoadResult d = loadRun(plan);
    plan.commandSocket = FLOOR_SOCKET;
    plan.pidBase += 1000;
    plan.runMs = runMs / 4;
    const LoadResult f = loadRun(plan);
    const double rate = static_cast<double>(d.answered) / d.seconds;
    const double floorRate = static_cast<double>(f.answered) / f.seconds;
    printf("%8d %8ld %6ld %10ld %10ld %12.0f %7.2fx %8.2f %8.2f\n", clients, d.sent, d.lost, d.mismatched, d.refused,
           rate, floorRate > 0 ? rate / floorRate : 0, d.percentileMs(0.99), d.percentileMs(1.0));
    clean = clean && d.lost == 0 && d.mismatched == 0 && d.refused == 0;
  }

  const pid_t churn = churnStart();
  if (churn < 0) {
    printf("churn: skipped, no other user can be had here\n");
  } else {
    printf("churn: uid %d keeps %d silent connections and replaces the oldest all the time\n",
           static_cast<int>(CHURN_UID), CHURN_HELD);
    for (const int delay : {5, 20, 50}) {
      LoadSpec plan;
      plan.clients = 20;
      plan.slowEvery = 1;
      plan.writeDelayMs = delay;
      plan.commandsPerClient = 5;
      plan.pidBase = 800000 + delay * 100;
      const LoadResult r = loadRun(plan);
      printf("  honest clients writing after %2d ms: served %ld of %ld, median %.1f ms, max %.1f ms\n", delay,
             r.answered, r.sent, r.percentileMs(0.5), r.percentileMs(1.0));
      clean = clean && r.answered == r.sent;
    }
    kill(churn, SIGKILL);
    waitpid(churn, nullptr, 0);
  }
  clean = floodFigure(runMs) && clean;
  clean = manyUsersFigure() && clean;
  clean = thousandUsersFigure() && clean;
  clean = totalCapFigure(runMs) && clean;
  printf("no loss: %s\n", clean ? "yes" : "NO");
  return clean ? 0 : 1;
}
