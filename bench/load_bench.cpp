// SPDX-License-Identifier: MIT
// No reply lost under load: 1, 8, 64 and 256 clients, a quarter of them
// writing 2 ms after connecting, every reply checked against the command
// that asked for it; the same load against the protocol's floor for the
// throughput ratio. Then honest clients that write 5, 20 and 50 ms after
// connecting while another user keeps 200 silent connections and replaces
// the oldest all the time: all of them must be served.
//   KEMI_BENCH_LOAD_MS=N   milliseconds per load figure (10000)
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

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
  printf("no loss: %s\n", clean ? "yes" : "NO");
  return clean ? 0 : 1;
}
