// SPDX-License-Identifier: MIT
// Concurrent raw clients of the daemon, each reply checked against the unique
// command name that asked for it: what is lost, what is mismatched, and the
// round trips. Shared by the no-loss test and the load benchmark.
#pragma once

#include <string>
#include <vector>

namespace kemitest {

struct LoadSpec {
  int clients = 1;
  // Clients whose index is a multiple of slowEvery (0: none) wait writeDelayMs
  // between their connect and their write.
  int slowEvery = 0;
  int writeDelayMs = 0;
  // Each client stops after commandsPerClient commands (0: no count) or when
  // the run has lasted runMs (0: no time).
  int commandsPerClient = 0;
  int runMs = 0;
  // A reply not there within this is lost.
  int replyTimeoutMs = 5000;
  // Clients' pid texts start here, so that two runs at once never share a path.
  int pidBase = 700000;
  std::string commandSocket = "/var/run/kemi_command_socket";
};

struct LoadResult {
  long sent = 0;
  long answered = 0;
  long lost = 0;
  long mismatched = 0;
  long refused = 0;   // the connect or the write failed: an error its client sees
  long refusals = 0;  // answered with the refusal reply of a request over a limit
  double seconds = 0;
  std::vector<double> tripsMs;  // answered ones, sorted
  double percentileMs(double p) const;
};

// Runs the clients against the daemon's command socket; every command is an
// up-set whose name carries the client and its count, so each reply names
// the one request it answers.
LoadResult loadRun(const LoadSpec& plan);

}  // namespace kemitest
