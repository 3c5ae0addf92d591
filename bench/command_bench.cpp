// SPDX-License-Identifier: MIT
// Round trips of commands through the real daemon, and its memory.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "help_objlist_sim.h"
#include "kemi_wlan_channel.h"
#include "tests/support/process.h"
#include "tests/support/raw_client.h"

using namespace kemitest;

namespace {

constexpr int ROUNDS = 5000;

std::string statusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  return "?";
}

template <typename F>
void measure(const char* what, F roundTrip) {
  const auto start = std::chrono::steady_clock::now();
  int failed = 0;
  for (int i = 0; i < ROUNDS; ++i)
    if (!roundTrip()) ++failed;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%-44s %8.1f us/command %9.0f commands/s%s\n", what, seconds * 1e6 / ROUNDS, ROUNDS / seconds,
         failed ? " (some failed)" : "");
}

}  // namespace

int main() {
  Daemon daemon;
  if (!daemon.launch()) {
    fprintf(stderr, "command_bench: the daemon did not start (run it in scripts/sandbox)\n");
    return 1;
  }
  printf("%d round trips each, client and daemon on this machine\n", ROUNDS);

  const std::string pid = ownPid();
  const std::string upSet = requestText(pid, "kemi_wlan_interface_up_set", "wlan0");
  measure("raw up-set (daemon's own command)", [&] { return roundTrip(upSet).has_value(); });

  const std::string status = requestText(pid, "kemi_wlan_status_get", "wlan0", "BUFFER_OBJECT_OUTPUT_GET_FUNC");
  measure("raw status report (12288-byte buffer kind)", [&] { return roundTrip(status).has_value(); });

  HelpObjList* obj = help_objCreate();
  help_objValueSet(obj, "ssid", "gateway-5G");
  measure("client half: ssid set with an object", [&] {
    return kemi_wlan_command_ended_socket_create(pid.c_str(), "wlan0") == 0 &&
           kemi_wlan_function_perform("kemi_wlan_ssid_set", pid.c_str(), "wlan0", obj, 0, 0, 0) == 0 &&
           kemi_wlan_command_ended_socket_wait("kemi_wlan_ssid_set", "wlan0", obj) == 0;
  });
  help_objFree(obj);

  // A buffer reply's cost by its size, against an empty one: interleaved
  // blocks, the median of the rounds' ratios.
  constexpr int PAYLOAD_ROUNDS = 9;
  constexpr int PAYLOAD_TRIPS = 500;
  const char* const FILLS[] = {"0", "1024", "12000"};
  double ratios[2][PAYLOAD_ROUNDS];
  for (int r = 0; r < PAYLOAD_ROUNDS; ++r) {
    double us[3];
    for (int f = 0; f < 3; ++f) {
      const std::string request = requestText(pid, "kemi_wlan_test_probe", "wlan0", "BUFFER_OBJECT_OUTPUT_GET_FUNC",
                                              "false", objectText({{"fill", FILLS[f]}}));
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < PAYLOAD_TRIPS; ++i) roundTrip(request);
      us[f] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e6 / PAYLOAD_TRIPS;
    }
    ratios[0][r] = us[1] / us[0];
    ratios[1][r] = us[2] / us[0];
  }
  for (auto& row : ratios) std::sort(row, row + PAYLOAD_ROUNDS);
  printf("buffer reply against an empty one, 1 client: 1 KB %.2fx, 12 KB %.2fx (target <= 1.25x)\n",
         ratios[0][PAYLOAD_ROUNDS / 2], ratios[1][PAYLOAD_ROUNDS / 2]);

  printf("daemon memory after the run: VmRSS%s, VmHWM%s\n", statusField(daemon.pid(), "VmRSS").c_str(),
         statusField(daemon.pid(), "VmHWM").c_str());
  return 0;
}
