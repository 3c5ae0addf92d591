// SPDX-License-Identifier: MIT
// An honest client's round trips alone, and while another process holds 500
// silent connections, 64 half-written requests and a reply socket that never
// accepts; then while it also makes again every connection the daemon drops.
// Prints medians, maxima and their ratios to the unloaded run.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "channel/reply_receiver.h"
#include "kemi_wlan_channel.h"
#include "tests/support/process.h"
#include "tests/support/raw_client.h"

using namespace kemitest;

namespace {

constexpr int ROUND_TRIPS = 3000;
constexpr int SILENT = 500;
constexpr int HALF_WRITTEN = 64;
constexpr const char* UP_SET = "kemi_wlan_interface_up_set";

int commandConnect() { return socketConnect("/var/run/kemi_command_socket", true); }

bool peerClosed(int fd) {
  char byte;
  return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// The load: with renew, connections the daemon drops are made again, until
// stopped; otherwise they are made once and held until stopped.
void misbehave(const std::atomic<bool>& stop, std::atomic<bool>& ready, bool renew) {
  std::vector<int> silent(SILENT, -1);
  std::vector<int> half(HALF_WRITTEN, -1);
  SocketListener neverAccepts(replyPath("wlan0", "31337"));
  const std::string halfRequest = "31337\nkemi_wlan_ssid_";
  const std::string unanswerable = requestText("31337", UP_SET, "wlan0");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (bool first = true; !stop && std::chrono::steady_clock::now() < end; first = false) {
    if (first || renew) {
      for (int& fd : silent) {
        if (fd >= 0 && !peerClosed(fd)) continue;
        if (fd >= 0) close(fd);
        fd = commandConnect();
      }
      for (int& fd : half) {
        if (fd >= 0 && !peerClosed(fd)) continue;
        if (fd >= 0) close(fd);
        fd = commandConnect();
        if (fd >= 0) (void)!send(fd, halfRequest.data(), halfRequest.size(), MSG_NOSIGNAL);
      }
      for (int i = 0; i < (first ? 15 : 1); ++i) requestSend(unanswerable);
    }
    ready = true;
    sleepMs(1);
  }
  for (int fd : silent) close(fd);
  for (int fd : half) close(fd);
}

struct Figures {
  double medianUs;
  double maxUs;
  int failed;
};

Figures honestRun() {
  std::vector<double> times;
  times.reserve(ROUND_TRIPS);
  int failed = 0;
  const std::string pid = ownPid();
  for (int i = 0; i < ROUND_TRIPS; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = kemi_wlan_command_ended_socket_create(pid.c_str(), "wlan1") == 0 &&
                    kemi_wlan_function_perform(UP_SET, pid.c_str(), "wlan1", nullptr, 0, 0, 0) == 0 &&
                    commandEndedSocketWaitBounded(UP_SET, "wlan1", nullptr, 5000) == 0;
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!ok) failed++;
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back(), failed};
}

}  // namespace

int main() {
  Daemon daemon;
  // The daemon's refusal lines are not what is measured.
  if (!daemon.launch()) {
    fprintf(stderr, "misbehaving_bench: the daemon did not start (run it in scripts/sandbox)\n");
    return 1;
  }
  // stdout of the library's lines would drown the figures.
  fflush(stdout);
  const int out = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);

  const Figures alone = honestRun();
  Figures loaded[2];
  for (int renew = 0; renew < 2; ++renew) {
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    std::thread attacker(misbehave, std::cref(stop), std::ref(ready), renew == 1);
    while (!ready) sleepMs(1);
    loaded[renew] = honestRun();
    stop = true;
    attacker.join();
    sleepMs(1200);  // what was held has been dropped
  }

  fflush(stdout);
  dup2(out, 1);
  printf("%d honest round trips (create, send, wait) each\n", ROUND_TRIPS);
  const char* names[] = {"alone", "held", "renewed"};
  const Figures* all[] = {&alone, &loaded[0], &loaded[1]};
  for (int i = 0; i < 3; ++i)
    printf("%-8s median %8.1f us   max %9.1f us   failed %d\n", names[i], all[i]->medianUs, all[i]->maxUs,
           all[i]->failed);
  printf("ratios (held): median %.2fx the unloaded run (target <= 1.5x); max %+.1f ms over it (target <= 10 ms); "
         "renewed: median %.2fx, max %+.1f ms\n",
         loaded[0].medianUs / alone.medianUs, (loaded[0].maxUs - alone.maxUs) / 1000.0,
         loaded[1].medianUs / alone.medianUs, (loaded[1].maxUs - alone.maxUs) / 1000.0);
  return 0;
}
