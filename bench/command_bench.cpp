// SPDX-License-Identifier: MIT
// Round trips of commands through the real daemon, and its memory.
#include <sys/wait.h>
#include <unistd.h>

#include <safe_str_lib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "help_objlist_sim.h"
#include "kemi_wlan_channel.h"
#include "tests/support/process.h"
#include "tests/support/raw_client.h"

using namespace kemitest;

namespace {

// Times commands sent to a running daemon one after another, then buffer replies of growing size,
// and prints averages, ratios and the daemon's memory. The daemon starts first because the round
// trips depend on it. payloadTripsUs forks its own clients and takes the server's path, so the
// same load runs against the daemon and two floor servers. strnlenUs runs in this process and
// gives the share of the cost that is subtracted in the last ratios.
constexpr int ROUNDS = 5000;
constexpr const char* COMMAND_SOCKET = "/var/run/kemi_command_socket";
constexpr const char* FLOOR_EMPTY = "/var/run/kemi_floor_empty";
constexpr const char* FLOOR_FULL = "/var/run/kemi_floor_full";

std::string statusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The colon makes the whole name match. The value keeps its leading blanks, so main prints it
  // directly after the name.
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

// Microseconds a reply of the test probe's fill, trips shared by clients
// processes (each with its own reply socket) that start together, sent to
// the server at commandSocket.
double payloadTripsUs(const char* commandSocket, const char* fill, int clients, int trips) {
  int ready[2], go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) return -1;
  std::vector<pid_t> children;
  for (int c = 0; c < clients; ++c) {
    const pid_t child = fork();
    if (child > 0) children.push_back(child);
    if (child == 0) {
      // The go pipe carries no byte: its end of file is the start signal, so a child that kept its
      // own write end would wait for ever.
      close(go[1]);
      const std::string request = requestText(ownPid(), "kemi_wlan_test_probe", "wlan0",
                                              "BUFFER_OBJECT_OUTPUT_GET_FUNC", "false", objectText({{"fill", fill}}));
      char byte = 0;
      (void)!write(ready[1], &byte, 1);
      (void)!read(go[0], &byte, 1);
      for (int i = 0; i < trips / clients; ++i) {
        // The listener must exist before the request goes out, or the reply would have no socket
        // to connect to.
        ReplyListener listener;
        const int s = socketConnect(commandSocket);
        const bool sent = s >= 0 && write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size());
        if (s >= 0) close(s);
        if (sent) listener.receive();
      }
      // Skips the flush of stdio buffers copied by fork, which would print the parent's pending
      // lines again.
      _exit(0);
    }
  }
  char byte = 0;
  for (int c = 0; c < clients; ++c) (void)!read(ready[0], &byte, 1);
  const auto start = std::chrono::steady_clock::now();
  // Each waiting child has already closed its copy, so this closes the last write end and releases
  // them together.
  close(go[1]);
  for (const pid_t child : children) waitpid(child, nullptr, 0);
  const double us = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e6;
  for (int fd : {ready[0], ready[1], go[0]}) close(fd);
  // Repeats the rounding of the children's loops: 800 trips among 8 clients are 100 each, but 10
  // among 4 count as 8. With several clients this is elapsed time per reply, not one client's
  // wait.
  return us / ((trips / clients) * clients);
}

// Microseconds safeclib's strnlen_s takes over a text of length bytes, with
// the buffer text's cap, as the reply sender measures it.
double strnlenUs(std::size_t length) {
  static char text[12289];
  std::memset(text, 'x', length);
  text[length] = '\0';
  constexpr int TIMES = 2000;
  std::size_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < TIMES; ++i) {
    total += strnlen_s(text, sizeof(text) - 1);
    // Tells the compiler that the text may have changed, so it cannot reuse one strnlen_s result
    // for later turns.
    __asm__ volatile("" : : "r"(text) : "memory");
  }
  const double us = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e6 / TIMES;
  return total == length * TIMES ? us : -1;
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

  // A buffer reply's cost by its size, against an empty one, from 1 and from
  // 8 client processes: interleaved blocks, the median of the rounds' ratios.
  constexpr int PAYLOAD_ROUNDS = 9;
  constexpr int PAYLOAD_TRIPS = 800;
  // The empty fill stays first because its time divides the others, and the largest last because
  // index 2 is read as the 12 KB figure.
  const char* const FILLS[] = {"0", "1024", "12000"};
  const double measureUs = strnlenUs(12000);
  // The protocol's floor for the same replies: floor servers that answer
  // every request with an empty reply and with a 12,000-byte buffer reply.
  Process floorEmpty, floorFull;
  floorEmpty.start(KEMI_FLOOR_SERVER_PATH, {FLOOR_EMPTY});
  floorFull.start(KEMI_FLOOR_SERVER_PATH, {"--payload", "12000", FLOOR_FULL});
  eventually([] { return socketListening(FLOOR_EMPTY) && socketListening(FLOOR_FULL); });
  for (const int clients : {1, 8}) {
    double ratios[3][PAYLOAD_ROUNDS];
    double emptyUs[PAYLOAD_ROUNDS];
    double floorRatios[PAYLOAD_ROUNDS];
    for (int r = 0; r < PAYLOAD_ROUNDS; ++r) {
      double us[3];
      for (int f = 0; f < 3; ++f) us[f] = payloadTripsUs(COMMAND_SOCKET, FILLS[f], clients, PAYLOAD_TRIPS);
      // The floor servers take their reply size from their own arguments, so the fill in this
      // request has no effect on them.
      const double floorEmptyUs = payloadTripsUs(FLOOR_EMPTY, "0", clients, PAYLOAD_TRIPS);
      floorRatios[r] = payloadTripsUs(FLOOR_FULL, "0", clients, PAYLOAD_TRIPS) / floorEmptyUs;
      // Dividing by the empty time of the same round lets a slow spell of the machine weigh on
      // both sides.
      for (int f = 0; f < 3; ++f) ratios[f][r] = us[f] / us[0];
      emptyUs[r] = us[0];
    }
    for (auto& row : ratios) std::sort(row, row + PAYLOAD_ROUNDS);
    std::sort(emptyUs, emptyUs + PAYLOAD_ROUNDS);
    std::sort(floorRatios, floorRatios + PAYLOAD_ROUNDS);
    // With nine sorted rounds, index 4 is the median.
    const double empty = emptyUs[PAYLOAD_ROUNDS / 2], large = ratios[2][PAYLOAD_ROUNDS / 2];
    // measureUs / empty turns the strnlen_s time into the ratio's unit: at 100 us for an empty
    // reply, a 5 us measure lowers 1.30x to 1.25x.
    printf("buffer reply against an empty one (%.1f us a reply), %d client%s: 0 B %.2fx, 1 KB %.2fx, 12 KB %.2fx "
           "(target <= 1.25x); 12 KB without safeclib's one measure of the text %.2fx; the floor's 12 KB reply "
           "against its empty one %.2fx\n",
           empty, clients, clients == 1 ? "" : "s", ratios[0][PAYLOAD_ROUNDS / 2], ratios[1][PAYLOAD_ROUNDS / 2],
           large, large - measureUs / empty, floorRatios[PAYLOAD_ROUNDS / 2]);
  }
  printf("safeclib's strnlen_s over a 12,000-byte text (the platform's; byte by byte): %.2f us\n", measureUs);

  // Read while the daemon still runs; VmHWM is its peak resident size, VmRSS the present one.
  printf("daemon memory after the run: VmRSS%s, VmHWM%s\n", statusField(daemon.pid(), "VmRSS").c_str(),
         statusField(daemon.pid(), "VmHWM").c_str());
  return 0;
}
