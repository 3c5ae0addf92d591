// SPDX-License-Identifier: MIT
// Round trips of commands through the real daemon, and its memory.
#include <unistd.h>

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

  printf("daemon memory after the run: VmRSS%s, VmHWM%s\n", statusField(daemon.pid(), "VmRSS").c_str(),
         statusField(daemon.pid(), "VmHWM").c_str());
  return 0;
}
