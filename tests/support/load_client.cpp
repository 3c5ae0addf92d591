// SPDX-License-Identifier: MIT
#include "tests/support/load_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/raw_client.h"

namespace kemitest {

namespace {

using Clock = std::chrono::steady_clock;

// Connects, waits delayMs, writes bytes once and closes.
bool slowSend(const std::string& path, const std::string& bytes, int delayMs) {
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  if (ok && delayMs > 0) sleepMs(delayMs);
  // MSG_NOSIGNAL turns a peer that has closed into a failed send; without it SIGPIPE could end the
  // whole test program. A short write is a failure too, since nothing sends the rest.
  if (ok) ok = send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  close(s);
  return ok;
}

}  // namespace

// p is a fraction, not a percentage, and tripsMs must already be sorted. With 10 trips, 0.5 picks
// index 5, while 1.0 gives 10 and is held to the last index, 9.
double LoadResult::percentileMs(double p) const {
  if (tripsMs.empty()) return 0;
  const std::size_t at = std::min(tripsMs.size() - 1, static_cast<std::size_t>(p * static_cast<double>(tripsMs.size())));
  return tripsMs[at];
}

LoadResult loadRun(const LoadSpec& plan) {
  LoadResult total;
  std::mutex merge;
  const auto start = Clock::now();
  const auto end = start + std::chrono::milliseconds(plan.runMs);
  std::vector<std::thread> clients;
  for (int c = 0; c < plan.clients; ++c) {
    clients.emplace_back([&, c] {
      const std::string pid = std::to_string(plan.pidBase + c);
      // With slowEvery 4 and 10 clients, clients 0, 4 and 8 are slow. Testing slowEvery first
      // avoids a remainder by zero.
      const int delay = plan.slowEvery > 0 && c % plan.slowEvery == 0 ? plan.writeDelayMs : 0;
      ReplyListener listener("wlan0", pid);
      LoadResult own;
      // Set at least one of the two limits: with both 0, nothing in the body ends the loop.
      for (int n = 0; listener.ok(); ++n) {
        if (plan.commandsPerClient > 0 && n >= plan.commandsPerClient) break;
        if (plan.runMs > 0 && Clock::now() >= end) break;
        // A reply that comes after its wait timed out can be taken by a later command; its older
        // number then makes it a mismatch instead of a false answer.
        const std::string name = "kemi_wlan_interface_up_set_" + pid + "_" + std::to_string(n);
        const auto sent = Clock::now();
        own.sent++;
        if (!slowSend(plan.commandSocket, requestText(pid, name, "wlan0"), delay)) {
          own.refused++;
          continue;
        }
        const auto reply = listener.receive(plan.replyTimeoutMs);
        if (!reply) {
          own.lost++;
        } else if (*reply == name + "\nwlan0\nQRV_FAILURE\nNO_PARSING") {
          own.refusals++;
        } else if (*reply != name + "\nwlan0\nQRV_SUCCESS\nNO_PARSING") {
          own.mismatched++;
        } else {
          own.answered++;
          own.tripsMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        }
      }
      // A client whose listener did not open sends nothing yet adds one to refused, so refused can
      // exceed sent.
      if (!listener.ok()) own.refused++;
      std::lock_guard<std::mutex> hold(merge);
      total.sent += own.sent;
      total.answered += own.answered;
      total.lost += own.lost;
      total.mismatched += own.mismatched;
      total.refused += own.refused;
      total.refusals += own.refusals;
      total.tripsMs.insert(total.tripsMs.end(), own.tripsMs.begin(), own.tripsMs.end());
    });
  }
  // The threads hold plan, total and merge by reference, so they must end before total is sorted
  // and returned.
  for (auto& t : clients) t.join();
  total.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(total.tripsMs.begin(), total.tripsMs.end());
  return total;
}

}  // namespace kemitest
