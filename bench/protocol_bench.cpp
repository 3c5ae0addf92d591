// SPDX-License-Identifier: MIT
// The daemon against the protocol's own floor: the same socket pattern with no
// work (floor_server, and a client of raw calls), measured side by side in one
// interleaved run of rounds. Both servers run at once, the floor on a socket
// of its own, and each round alternates short blocks of each, so the
// machine's drift falls on both alike: a block's ratio is to the mean of the
// floor blocks around it, a round's is the median of its blocks'. Against
// the floor that makes the daemon's checks, the daemon is driven by the
// floor's own raw client, so that only the servers differ. Prints
// medians, memory, the daemon check's cost and stripped sizes, and ends with
// one line of ratios to hold against the targets.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kemi_wlan_channel.h"
#include "kemi_wlan_radio.h"
#include "tests/support/process.h"

using namespace kemitest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ROUNDS = 5;
// One client: blocks of each kind per round, and trips per block.
constexpr int SINGLE_BLOCKS = 40;
constexpr int SINGLE_TRIPS = 100;
// Concurrent clients: blocks per round, and trips per block.
constexpr int CONCURRENT_BLOCKS = 8;
constexpr int CONCURRENT_TRIPS = 4000;
constexpr int STARTS = 10;
// As a caller runs them: pairs of runs, and calls in a row per run.
constexpr int CALLER_PAIRS = 20;
constexpr int CALLER_CALLS = 1000;
constexpr const char* COMMAND_SOCKET = "/var/run/kemi_command_socket";
constexpr const char* FLOOR_SOCKET = "/var/run/kemi_floor_socket";
// The floor that makes the daemon's mandatory checks too (floor_server --checks).
constexpr const char* CHECKED_FLOOR_SOCKET = "/var/run/kemi_checked_floor_socket";
constexpr const char* UP_SET = "kemi_wlan_interface_up_set";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

sockaddr_un addressOf(const char* path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof(address.sun_path), "%s", path);
  return address;
}

// One command of a floor: the client's side of the protocol in raw calls.
bool floorTrip(const char* socketPath, const char* pid) {
  char path[108];
  snprintf(path, sizeof(path), "/var/run/kemi_command_ended_socket_wlan1_%s", pid);
  const sockaddr_un replyAddress = addressOf(path);
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  unlink(path);
  if (bind(listening, reinterpret_cast<const sockaddr*>(&replyAddress), sizeof(replyAddress)) != 0 ||
      chmod(path, 0666) != 0 || listen(listening, 10) != 0) {
    close(listening);
    return false;
  }
  char request[128];
  const int length = snprintf(request, sizeof(request), "%s\n%s\nwlan1\nNON_BUFFER_OBJECT_OUTPUT_GET_FUNC\ntrue", pid, UP_SET);
  const sockaddr_un commandAddress = addressOf(socketPath);
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  bool ok = connect(s, reinterpret_cast<const sockaddr*>(&commandAddress), sizeof(commandAddress)) == 0 &&
            write(s, request, static_cast<size_t>(length)) == length;
  close(s);
  if (ok) {
    const int c = accept(listening, nullptr, nullptr);
    char reply[12288];
    ok = c >= 0 && read(c, reply, sizeof(reply)) > 0;
    close(c);
  }
  close(listening);
  return ok;
}

bool floorRoundTrip(const char* pid) { return floorTrip(FLOOR_SOCKET, pid); }
bool checkedFloorRoundTrip(const char* pid) { return floorTrip(CHECKED_FLOOR_SOCKET, pid); }
// The floor's own client against the daemon: the servers compared alone.
bool rawDaemonRoundTrip(const char* pid) { return floorTrip(COMMAND_SOCKET, pid); }

// One command through the client half in daemon mode.
bool daemonRoundTrip(const char* pid) {
  return kemi_wlan_command_ended_socket_create(pid, "wlan1") == 0 &&
         kemi_wlan_function_perform(UP_SET, pid, "wlan1", nullptr, 0, 0, 1) == 0 &&
         kemi_wlan_command_ended_socket_wait(UP_SET, "wlan1", nullptr) == 0;
}

bool publicRoundTrip(const char*) { return kemi_wlan_interface_up_set("wlan1", nullptr, 0) == 0; }

// Mean microseconds of one round trip on one client.
double singleClient(bool (*trip)(const char*), int trips) {
  char pid[16];
  snprintf(pid, sizeof(pid), "%d", static_cast<int>(getpid()));
  const auto start = Clock::now();
  for (int i = 0; i < trips; ++i)
    if (!trip(pid)) fprintf(stderr, "protocol_bench: a round trip failed\n");
  return secondsSince(start) * 1e6 / trips;
}

// Commands per second of clients processes sharing trips between them.
double concurrentClients(bool (*trip)(const char*), int clients, int trips) {
  int go[2];
  if (pipe(go) != 0) return 0;
  std::vector<pid_t> children;
  for (int c = 0; c < clients; ++c) {
    const pid_t child = fork();
    if (child == 0) {
      close(go[1]);
      char byte;
      (void)!read(go[0], &byte, 1);
      char pid[16];
      snprintf(pid, sizeof(pid), "%d", static_cast<int>(getpid()));
      int failed = 0;
      for (int i = 0; i < trips / clients; ++i)
        if (!trip(pid)) failed++;
      _exit(failed == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  close(go[0]);
  const auto start = Clock::now();
  close(go[1]);
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    if (WEXITSTATUS(status) != 0) fprintf(stderr, "protocol_bench: round trips failed\n");
  }
  return (trips / clients) * clients / secondsSince(start);
}

// Milliseconds from the start of a server to its command socket accepting.
constexpr useconds_t START_POLL_US = 20;

double startToListening(const std::string& program, const std::vector<std::string>& args, const char* path) {
  std::vector<double> times;
  for (int i = 0; i < STARTS; ++i) {
    unlink(path);
    Process server;
    const auto start = Clock::now();
    server.start(program, args);
    const sockaddr_un address = addressOf(path);
    // The poller sleeps between tries, as a supervisor's does: a busy one
    // would take the starting server's core.
    for (;;) {
      const int s = socket(AF_UNIX, SOCK_STREAM, 0);
      const bool up = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
      close(s);
      if (up) break;
      if (secondsSince(start) > 5) return -1;
      usleep(START_POLL_US);
    }
    times.push_back(secondsSince(start) * 1e3);
    server.stop();
  }
  return median(times);
}

double rssMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return -1;
}

// A process's own memory, from smaps_rollup: anonymous, and private (clean
// and dirty) kB; what is ours beside what the libraries' shared text costs.
struct OwnMemory {
  double anonymousKb = -1;
  double privateKb = -1;
};
OwnMemory ownMemory(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  OwnMemory m{0, 0};
  std::string line;
  while (std::getline(in, line)) {
    const auto value = [&](const char* name) { return std::strtod(line.c_str() + std::strlen(name), nullptr); };
    if (line.rfind("Anonymous:", 0) == 0) m.anonymousKb = value("Anonymous:");
    if (line.rfind("Private_Clean:", 0) == 0) m.privateKb += value("Private_Clean:");
    if (line.rfind("Private_Dirty:", 0) == 0) m.privateKb += value("Private_Dirty:");
  }
  return m;
}

// Milliseconds of one run of a program (its output to /dev/null): start,
// work and exit, as a caller of a one-shot command waits for it.
double runMs(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fprintf(stderr, "protocol_bench: a one-shot run failed\n");
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The CLI as installed (KEMI_BENCH_CLI, from scripts/bench: no build-tree
// RUNPATH, whose folders are searched for every library), or the build's.
std::string cliUnderTest() {
  const char* installed = std::getenv("KEMI_BENCH_CLI");
  return installed != nullptr ? installed : KEMI_CLI_FILE_PATH;
}

// One CLI call against the one-shot client, alternated with it and with the
// same client loading safeclib, and loading the CLI's libraries: medians, and
// the median of each run's ratio to the plain client's runs around it.
struct OneShot {
  double cliMs, clientMs, safeclibMs, linkedMs;
  double ratio, safeclibRatio, linkedRatio;
};
OneShot oneShotRuns(int runs) {
  std::vector<double> clis, clients, safeclibs, linkeds, ratios, safeclibRatios, linkedRatios;
  const std::vector<std::string> cli = {cliUnderTest(), "up", "wlan1"};
  const std::vector<std::string> client = {KEMI_ONESHOT_CLIENT_PATH};
  const std::vector<std::string> safeclib = {KEMI_ONESHOT_SAFECLIB_PATH};
  const std::vector<std::string> linked = {KEMI_ONESHOT_LINKED_PATH};
  double before = runMs(client);
  for (int i = 0; i < runs; ++i) {
    const double c = runMs(cli);
    const double s = runMs(safeclib);
    const double l = runMs(linked);
    const double after = runMs(client);
    const double around = (before + after) / 2;
    clis.push_back(c);
    safeclibs.push_back(s);
    linkeds.push_back(l);
    clients.push_back(after);
    ratios.push_back(c / around);
    safeclibRatios.push_back(s / around);
    linkedRatios.push_back(l / around);
    before = after;
  }
  return {median(clis), median(clients), median(safeclibs), median(linkeds),
          median(ratios), median(safeclibRatios), median(linkedRatios)};
}

// The public function against the same request in daemon mode, as a caller
// makes them: one process, runs of calls in a row, the two kinds alternated
// (each first in every other pair, so that drift falls on both alike); the
// medians of the runs' means and of each pair's difference.
struct CallerFigures {
  double commandUs, publicUs, differenceUs;
};
CallerFigures callerRuns(int pairs, int calls) {
  std::vector<double> commands, publics, differences;
  for (int i = 0; i < pairs; ++i) {
    const bool publicFirst = i % 2 == 1;
    const double first = singleClient(publicFirst ? publicRoundTrip : daemonRoundTrip, calls);
    const double second = singleClient(publicFirst ? daemonRoundTrip : publicRoundTrip, calls);
    const double command = publicFirst ? second : first;
    const double publicUs = publicFirst ? first : second;
    commands.push_back(command);
    publics.push_back(publicUs);
    differences.push_back(publicUs - command);
  }
  return {median(commands), median(publics), median(differences)};
}

// A process's anonymous kB by whose mappings hold them: its executable's
// (with its heap and stack), unnamed mappings (the libraries' zeroed data
// beyond their files, thread storage), safeclib's, the platform libraries'
// (the stand-ins here), and libc's with the loader's (and any preload's).
struct AnonymousOwners {
  double own = 0, unnamed = 0, safeclib = 0, platform = 0, libc = 0;
};
AnonymousOwners anonymousOwners(pid_t pid) {
  AnonymousOwners owners;
  char exe[4096] = {};
  const std::string proc = "/proc/" + std::to_string(pid);
  if (readlink((proc + "/exe").c_str(), exe, sizeof(exe) - 1) < 0) return owners;
  std::ifstream in(proc + "/smaps");
  std::string line;
  double* owner = &owners.unnamed;
  while (std::getline(in, line)) {
    if (line.rfind("Anonymous:", 0) == 0) {
      *owner += std::strtod(line.c_str() + 10, nullptr);
      continue;
    }
    // A mapping's first line: its address range, then five fields and its name.
    const std::size_t dash = line.find('-');
    if (dash == std::string::npos || dash == 0 || line.find(' ') < dash) continue;
    std::size_t at = 0;
    for (int field = 0; field < 5 && at != std::string::npos; ++field) at = line.find_first_not_of(' ', line.find(' ', at));
    const std::string name = at == std::string::npos ? "" : line.substr(at);
    if (name.empty())
      owner = &owners.unnamed;
    else if (name == exe || name == "[heap]" || name == "[stack]")
      owner = &owners.own;
    else if (name.find("libsafec") != std::string::npos)
      owner = &owners.safeclib;
    else if (name.find("libkemiwlancommon") != std::string::npos || name.find("libhelper") != std::string::npos)
      owner = &owners.platform;
    else
      owner = &owners.libc;
  }
  return owners;
}

void anonymousOwnersPrint(const char* who, const AnonymousOwners& o) {
  printf("  %-28s %4.0f kB: own %3.0f, unnamed %3.0f, safeclib %3.0f, platform %3.0f, libc and loader %3.0f\n", who,
         o.own + o.unnamed + o.safeclib + o.platform + o.libc, o.own, o.unnamed, o.safeclib, o.platform, o.libc);
}

// One server's memory, idle and after commands from 8 clients.
struct ServerMemory {
  double idleMb = 0, busyMb = 0;
  OwnMemory idle, busy;
  AnonymousOwners idleOwners, busyOwners;
};
ServerMemory serverMemory(pid_t pid, bool (*trip)(const char*), int commands) {
  ServerMemory m;
  sleepMs(100);
  m.idleMb = rssMb(pid);
  m.idle = ownMemory(pid);
  m.idleOwners = anonymousOwners(pid);
  concurrentClients(trip, 8, commands);
  m.busyMb = rssMb(pid);
  m.busy = ownMemory(pid);
  m.busyOwners = anonymousOwners(pid);
  return m;
}

void serverMemoryPrint(const char* who, const ServerMemory& m, int commands) {
  printf("%s: resident %.2f / %.2f MB, anonymous %.0f / %.0f kB, private %.0f / %.0f kB (idle / after %d commands)\n",
         who, m.idleMb, m.busyMb, m.idle.anonymousKb, m.busy.anonymousKb, m.idle.privateKb, m.busy.privateKb,
         commands);
}


double strippedKb(const char* path) {
  const std::string copy = "/tmp/stripped-" + std::to_string(getpid());
  if (system(("strip --strip-all -o '" + copy + "' '" + path + "'").c_str()) != 0) return -1;
  struct stat file;
  const double kb = stat(copy.c_str(), &file) == 0 ? file.st_size / 1024.0 : -1;
  unlink(copy.c_str());
  return kb;
}

// Microseconds of one daemon check, and of a public function, while idle
// processes started before the daemon are running.
struct CheckFigures {
  double checkUs;
  double publicUs;
};
CheckFigures daemonCheck(int idleProcesses) {
  std::vector<std::unique_ptr<Process>> idle;
  for (int i = 0; i < idleProcesses; ++i) {
    idle.push_back(std::make_unique<Process>());
    idle.back()->start("/bin/sleep", {"60"});
  }
  Daemon daemon;
  daemon.launch();
  constexpr int CHECKS = 20000;
  const auto start = Clock::now();
  int found = 0;
  for (int i = 0; i < CHECKS; ++i) found += is_kemi_wlan_daemon_process_exist();
  const double checkUs = secondsSince(start) * 1e6 / CHECKS;
  if (found != CHECKS) fprintf(stderr, "protocol_bench: the daemon check missed the daemon\n");
  return {checkUs, singleClient(publicRoundTrip, SINGLE_BLOCKS * SINGLE_TRIPS)};
}

// A round's medians: the daemon's figures, the floor's, and the ratios.
struct Round {
  double floorUs, daemonUs, publicUs, ratioCommand, ratioPublic;
  double floor8, daemon8, ratio8, floor32, daemon32, ratio32;
  double checked8, checkedRatio8, checked32, checkedRatio32;
  double raw8, clientHalf8, raw32, clientHalf32;
  double floorStartMs, daemonStartMs;
};

// The ratio of a block to the mean of the floor blocks before and after it.
double bracketed(double before, double block, double after) { return block / ((before + after) / 2); }

// One client, alternating blocks of the floor, the daemon-mode command and
// the public function, the floor last again.
void singleClientRound(Round& round) {
  std::vector<double> floors, commands, publics, ratioCommands, ratioPublics;
  double before = singleClient(floorRoundTrip, SINGLE_TRIPS);
  for (int b = 0; b < SINGLE_BLOCKS; ++b) {
    const double command = singleClient(daemonRoundTrip, SINGLE_TRIPS);
    const double publicUs = singleClient(publicRoundTrip, SINGLE_TRIPS);
    const double after = singleClient(floorRoundTrip, SINGLE_TRIPS);
    floors.push_back(after);
    commands.push_back(command);
    publics.push_back(publicUs);
    ratioCommands.push_back(bracketed(before, command, after));
    ratioPublics.push_back(bracketed(before, publicUs, after));
    before = after;
  }
  round.floorUs = median(floors);
  round.daemonUs = median(commands);
  round.publicUs = median(publics);
  round.ratioCommand = median(ratioCommands);
  round.ratioPublic = median(ratioPublics);
}

// Concurrent clients: throughput ratios, each to the blocks around it. The
// daemon with the client half over the plain floor; the daemon with the
// floor's own raw client over the floor that makes the daemon's checks (the
// same client on both sides: the servers alone); and the client half over
// that raw client against the daemon (what the client half's own checks
// cost: the command socket's peer, the pid file, the reply's sender).
struct Concurrent {
  double floorRate, daemonRate, ratio, checkedRate, rawRate, checkedRatio, clientHalfRatio;
};
Concurrent concurrentRound(int clients) {
  std::vector<double> floors, checkeds, daemons, raws, ratios, checkedRatios, clientHalfRatios;
  double before = concurrentClients(floorRoundTrip, clients, CONCURRENT_TRIPS);
  double checkedBefore = concurrentClients(checkedFloorRoundTrip, clients, CONCURRENT_TRIPS);
  double rawBefore = concurrentClients(rawDaemonRoundTrip, clients, CONCURRENT_TRIPS);
  for (int b = 0; b < CONCURRENT_BLOCKS; ++b) {
    const double rate = concurrentClients(daemonRoundTrip, clients, CONCURRENT_TRIPS);
    const double after = concurrentClients(floorRoundTrip, clients, CONCURRENT_TRIPS);
    const double checkedAfter = concurrentClients(checkedFloorRoundTrip, clients, CONCURRENT_TRIPS);
    const double raw = concurrentClients(rawDaemonRoundTrip, clients, CONCURRENT_TRIPS);
    floors.push_back(after);
    checkeds.push_back(checkedAfter);
    daemons.push_back(rate);
    raws.push_back(raw);
    ratios.push_back(bracketed(before, rate, after));
    checkedRatios.push_back(bracketed(checkedBefore, raw, checkedAfter));
    clientHalfRatios.push_back(bracketed(rawBefore, rate, raw));
    before = after;
    checkedBefore = checkedAfter;
    rawBefore = raw;
  }
  return {median(floors), median(daemons),        median(ratios),          median(checkeds),
          median(raws),   median(checkedRatios), median(clientHalfRatios)};
}

// A daemon binary started on the command socket (this build's, or the
// release before's from KEMI_BENCH_DAEMON_BEFORE).
bool daemonStart(Process& daemon, const std::string& program, const std::vector<std::string>& env = {}) {
  unlink(COMMAND_SOCKET);
  daemon.start(program, {}, env);
  return eventually([] { return socketListening(COMMAND_SOCKET); });
}

// 8 clients of the floor's raw client against a daemon, to the checked floor's
// blocks around it.
constexpr int PAIRED_ROUNDS = 40;
constexpr int PAIRED_TRIPS = 2000;
double pairedRatio(const std::string& program) {
  Process daemon;
  if (!daemonStart(daemon, program)) return 0;
  const double before = concurrentClients(checkedFloorRoundTrip, 8, PAIRED_TRIPS);
  const double raw = concurrentClients(rawDaemonRoundTrip, 8, PAIRED_TRIPS);
  const double after = concurrentClients(checkedFloorRoundTrip, 8, PAIRED_TRIPS);
  return bracketed(before, raw, after);
}

// What counts system calls: perf's count of the kernel's system call
// tracepoint where it works (it barely slows the server, so a batch of
// connections comes as it would untraced), else strace -c (which slows every
// call, and so changes how many connections each look finds).
enum class Counter { none, perf, strace };
Counter syscallCounter() {
  static const Counter found = [] {
    if (access("/usr/bin/perf", X_OK) == 0 &&
        system("/usr/bin/perf stat -x, -e raw_syscalls:sys_enter -o /dev/null true > /dev/null 2>&1") == 0)
      return Counter::perf;
    return access("/usr/bin/strace", X_OK) == 0 ? Counter::strace : Counter::none;
  }();
  return found;
}

// System calls a command of a server, counted while attached to it while 8
// raw clients send trips commands (what each command costs the server, its
// waits included).
double syscallsPerCommand(pid_t server, bool (*trip)(const char*), int trips) {
  const std::string out = "/tmp/syscalls-" + std::to_string(server);
  const bool perf = syscallCounter() == Counter::perf;
  Process tracer;
  if (perf)
    tracer.start("/usr/bin/perf", {"stat", "-x,", "-e", "raw_syscalls:sys_enter", "-o", out, "-p", std::to_string(server)});
  else
    tracer.start("/usr/bin/strace", {"-f", "-c", "-q", "-o", out, "-p", std::to_string(server)});
  sleepMs(300);  // attached
  concurrentClients(trip, 8, trips);
  kill(tracer.pid(), SIGINT);
  tracer.waitExit(5000);
  std::ifstream in(out);
  std::string line;
  double calls = -1;
  while (std::getline(in, line)) {
    if (perf && line.find("raw_syscalls:sys_enter") != std::string::npos) {
      // count,unit,event,...
      if (sscanf(line.c_str(), "%lf,", &calls) != 1) calls = -1;
    } else if (!perf && line.find("total") != std::string::npos) {
      // The summary's last line: percent, seconds, usecs/call, calls, errors, "total".
      double percent = 0, seconds = 0;
      long usecs = 0;
      if (sscanf(line.c_str(), "%lf %lf %ld %lf", &percent, &seconds, &usecs, &calls) != 4) calls = -1;
    }
  }
  unlink(out.c_str());
  return calls < 0 ? -1 : calls / trips;
}

// 8 clients beside the release before (KEMI_BENCH_DAEMON_BEFORE, a daemon
// built from it): paired rounds against the checked floor, each build first
// in every other round; and the system calls a command of each and of the
// checked floor (where perf or strace is).
struct Paired {
  double now = 0, before = 0;
  double nowCalls = -1, beforeCalls = -1, floorCalls = -1;
};
Paired pairedFigures(const char* beforeDaemon) {
  std::vector<double> nowRatios, beforeRatios;
  Paired p;
  Process checkedFloor;
  unlink(CHECKED_FLOOR_SOCKET);
  checkedFloor.start(KEMI_FLOOR_SERVER_PATH, {"--checks", CHECKED_FLOOR_SOCKET});
  eventually([] { return socketListening(CHECKED_FLOOR_SOCKET); });
  for (int r = 0; r < PAIRED_ROUNDS; ++r) {
    const bool beforeFirst = beforeDaemon != nullptr && r % 2 == 1;
    if (beforeFirst) beforeRatios.push_back(pairedRatio(beforeDaemon));
    nowRatios.push_back(pairedRatio(daemonPath()));
    if (beforeDaemon != nullptr && !beforeFirst) beforeRatios.push_back(pairedRatio(beforeDaemon));
  }
  p.now = median(nowRatios);
  p.before = median(beforeRatios);
  if (syscallCounter() == Counter::none) return p;
  p.floorCalls = syscallsPerCommand(checkedFloor.pid(), checkedFloorRoundTrip, PAIRED_TRIPS);
  {
    Process daemon;
    if (daemonStart(daemon, daemonPath())) p.nowCalls = syscallsPerCommand(daemon.pid(), rawDaemonRoundTrip, PAIRED_TRIPS);
  }
  Process before;
  if (beforeDaemon != nullptr && daemonStart(before, beforeDaemon))
    p.beforeCalls = syscallsPerCommand(before.pid(), rawDaemonRoundTrip, PAIRED_TRIPS);
  return p;
}

void pairedPrint(const Paired& p, const char* beforeDaemon) {
  printf("8 clients, raw, against the checked floor, %d paired rounds: this build %.3fx", PAIRED_ROUNDS, p.now);
  if (beforeDaemon != nullptr) printf(", the release before %.3fx", p.before);
  printf(" (target >= 0.97x)\n");
  printf("system calls a command (%s, 8 raw clients): this build %.2f",
         syscallCounter() == Counter::perf ? "perf stat" : "strace -c", p.nowCalls);
  if (beforeDaemon != nullptr) printf(", the release before %.2f", p.beforeCalls);
  printf(", the checked floor %.2f\n", p.floorCalls);
}

}  // namespace

int main() {
  if (access("/var/run", W_OK) != 0) {
    fprintf(stderr, "protocol_bench: run it in scripts/sandbox\n");
    return 1;
  }
  // The library's diagnostic lines are not the figures.
  fflush(stdout);
  const int out = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);

  const char* beforeDaemon = std::getenv("KEMI_BENCH_DAEMON_BEFORE");
  // KEMI_BENCH_PAIRED_ONLY=1: the 8-client pairs and the system calls alone.
  if (std::getenv("KEMI_BENCH_PAIRED_ONLY") != nullptr) {
    const Paired paired = pairedFigures(beforeDaemon);
    fflush(stdout);
    dup2(out, 1);
    pairedPrint(paired, beforeDaemon);
    return 0;
  }
  std::vector<Round> rounds;
  for (int r = 0; r < ROUNDS; ++r) {
    Round round = {};
    {
      Process floor;
      unlink(FLOOR_SOCKET);
      floor.start(KEMI_FLOOR_SERVER_PATH, {FLOOR_SOCKET});
      eventually([] { return socketListening(FLOOR_SOCKET); });
      Process checkedFloor;
      unlink(CHECKED_FLOOR_SOCKET);
      checkedFloor.start(KEMI_FLOOR_SERVER_PATH, {"--checks", CHECKED_FLOOR_SOCKET});
      eventually([] { return socketListening(CHECKED_FLOOR_SOCKET); });
      Daemon daemon;
      daemon.launch();
      singleClientRound(round);
      const Concurrent at8 = concurrentRound(8);
      const Concurrent at32 = concurrentRound(32);
      round.floor8 = at8.floorRate;
      round.daemon8 = at8.daemonRate;
      round.ratio8 = at8.ratio;
      round.checked8 = at8.checkedRate;
      round.checkedRatio8 = at8.checkedRatio;
      round.raw8 = at8.rawRate;
      round.clientHalf8 = at8.clientHalfRatio;
      round.floor32 = at32.floorRate;
      round.daemon32 = at32.daemonRate;
      round.ratio32 = at32.ratio;
      round.checked32 = at32.checkedRate;
      round.checkedRatio32 = at32.checkedRatio;
      round.raw32 = at32.rawRate;
      round.clientHalf32 = at32.clientHalfRatio;
    }
    round.floorStartMs = startToListening(KEMI_FLOOR_SERVER_PATH, {FLOOR_SOCKET}, FLOOR_SOCKET);
    round.daemonStartMs = startToListening(daemonPath(), {}, COMMAND_SOCKET);
    rounds.push_back(round);
  }

  auto column = [&](auto pick) {
    std::vector<double> values;
    for (const Round& round : rounds) values.push_back(pick(round));
    return median(values);
  };
  const double ratioCommand = column([](const Round& r) { return r.ratioCommand; });
  const double ratioPublic = column([](const Round& r) { return r.ratioPublic; });
  const double ratio8 = column([](const Round& r) { return r.ratio8; });
  const double ratio32 = column([](const Round& r) { return r.ratio32; });
  const double checkedRatio8 = column([](const Round& r) { return r.checkedRatio8; });
  const double checkedRatio32 = column([](const Round& r) { return r.checkedRatio32; });
  const double ratioStart = column([](const Round& r) { return r.daemonStartMs / r.floorStartMs; });

  // Memory: idle, and after many commands from 8 clients; the floor server's
  // beside it, which is what libc alone keeps resident here.
  const char* many = std::getenv("KEMI_BENCH_COMMANDS");
  const int commands = many != nullptr ? std::atoi(many) : 1000000;
  ServerMemory daemonMemory, floorMemory, muslMemory;
  {
    Daemon daemon;
    daemon.launch();
    daemonMemory = serverMemory(daemon.pid(), daemonRoundTrip, commands);
  }
  {
    Process floor;
    unlink(FLOOR_SOCKET);
    floor.start(KEMI_FLOOR_SERVER_PATH, {FLOOR_SOCKET});
    eventually([] { return socketListening(FLOOR_SOCKET); });
    floorMemory = serverMemory(floor.pid(), floorRoundTrip, commands);
  }
  // The musl build's daemon, when scripts/bench has one (KEMI_BENCH_MUSL_DAEMON,
  // started with KEMI_BENCH_MUSL_PRELOAD).
  const char* muslDaemon = std::getenv("KEMI_BENCH_MUSL_DAEMON");
  const char* muslPreload = std::getenv("KEMI_BENCH_MUSL_PRELOAD");
  if (muslDaemon != nullptr) {
    Process daemon;
    if (daemonStart(daemon, muslDaemon, {std::string("LD_PRELOAD=") + (muslPreload != nullptr ? muslPreload : "")}))
      muslMemory = serverMemory(daemon.pid(), daemonRoundTrip, commands);
  }
  OneShot oneShot{};
  CallerFigures caller{};
  {
    Daemon daemon;
    daemon.launch();
    oneShot = oneShotRuns(200);
    caller = callerRuns(CALLER_PAIRS, CALLER_CALLS);
  }
  const CheckFigures none = daemonCheck(0);
  const CheckFigures busy = daemonCheck(200);
  const Paired paired = pairedFigures(beforeDaemon);

  fflush(stdout);
  dup2(out, 1);
  printf("%d interleaved rounds; medians (ratios to the floor blocks around each block)\n", ROUNDS);
  printf("%-40s %10s %10s %8s\n", "", "kemi", "floor", "ratio");
  printf("%-40s %8.1f us %8.1f us %7.2fx\n", "daemon-mode command, 1 client", column([](const Round& r) { return r.daemonUs; }),
         column([](const Round& r) { return r.floorUs; }), ratioCommand);
  printf("%-40s %8.1f us %8.1f us %7.2fx\n", "public function (up-set), 1 client", column([](const Round& r) { return r.publicUs; }),
         column([](const Round& r) { return r.floorUs; }), ratioPublic);
  printf("%-40s %8.0f /s %8.0f /s %7.2fx\n", "8 clients, commands per second", column([](const Round& r) { return r.daemon8; }),
         column([](const Round& r) { return r.floor8; }), ratio8);
  printf("%-40s %8.0f /s %8.0f /s %7.2fx\n", "32 clients, commands per second", column([](const Round& r) { return r.daemon32; }),
         column([](const Round& r) { return r.floor32; }), ratio32);
  // How far the rounds' ratios spread: the daemon and the floor alternate
  // within each round, the machine drifts between them.
  auto spread = [&](auto pick) {
    double low = 1e9, high = 0;
    for (const Round& round : rounds) {
      low = std::min(low, pick(round));
      high = std::max(high, pick(round));
    }
    return std::pair<double, double>(low, high);
  };
  const auto spread8 = spread([](const Round& r) { return r.checkedRatio8; });
  const auto spread32 = spread([](const Round& r) { return r.checkedRatio32; });
  printf("%-40s %8.0f /s %8.0f /s %7.2fx (rounds %.2f to %.2fx)\n", "8 clients, raw, against the checked floor",
         column([](const Round& r) { return r.raw8; }), column([](const Round& r) { return r.checked8; }),
         checkedRatio8, spread8.first, spread8.second);
  printf("%-40s %8.0f /s %8.0f /s %7.2fx (rounds %.2f to %.2fx)\n", "32 clients, raw, against the checked floor",
         column([](const Round& r) { return r.raw32; }), column([](const Round& r) { return r.checked32; }),
         checkedRatio32, spread32.first, spread32.second);
  printf("%-40s %8.0f /s %8.0f /s %7.2fx, %.2fx at 32 clients\n", "8 clients, the client half against raw",
         column([](const Round& r) { return r.daemon8; }), column([](const Round& r) { return r.raw8; }),
         column([](const Round& r) { return r.clientHalf8; }), column([](const Round& r) { return r.clientHalf32; }));
  printf("%-40s %8.2f ms %8.2f ms %7.2fx\n", "start to listening", column([](const Round& r) { return r.daemonStartMs; }),
         column([](const Round& r) { return r.floorStartMs; }), ratioStart);
  serverMemoryPrint("daemon", daemonMemory, commands);
  serverMemoryPrint("floor server", floorMemory, commands);
  if (muslDaemon != nullptr) serverMemoryPrint("daemon, musl build", muslMemory, commands);
  printf("anonymous memory by whose mappings hold it, after the commands:\n");
  anonymousOwnersPrint("daemon", daemonMemory.busyOwners);
  anonymousOwnersPrint("floor server", floorMemory.busyOwners);
  if (muslDaemon != nullptr) anonymousOwnersPrint("daemon, musl build", muslMemory.busyOwners);
  printf("one CLI call (up wlan1, %s): %.2f ms; the one-shot client of the same protocol: %.2f ms alone (CLI %.2fx, "
         "target <= 1.15x), %.2f ms loading safeclib (%.2fx; the CLI against it %.2fx), %.2f ms loading the module and "
         "the platform libraries (%.2fx)\n",
         std::getenv("KEMI_BENCH_CLI") != nullptr ? "as installed" : "in the build tree", oneShot.cliMs,
         oneShot.clientMs, oneShot.ratio, oneShot.safeclibMs, oneShot.safeclibRatio, oneShot.ratio / oneShot.safeclibRatio,
         oneShot.linkedMs, oneShot.linkedRatio);
  printf("as a caller runs them (%d runs of %d calls in a row each): daemon-mode command %.1f us, public function "
         "%.1f us, %+.1f us (target <= +3 us)\n",
         CALLER_PAIRS, CALLER_CALLS, caller.commandUs, caller.publicUs, caller.differenceUs);
  printf("daemon check: %.2f us with 0 idle processes, %.2f us with 200; public function %.1f us and %.1f us (%.2fx)\n",
         none.checkUs, busy.checkUs, none.publicUs, busy.publicUs, busy.publicUs / none.publicUs);
  pairedPrint(paired, beforeDaemon);
  const double daemonKb = strippedKb(daemonPath().c_str());
  printf("stripped: daemon %.1f KB, module %.1f KB, CLI %.1f KB\n", daemonKb, strippedKb(KEMI_MODULE_PATH),
         strippedKb(KEMI_CLI_FILE_PATH));
  printf("ratios: command %.2fx (<= 1.10), public %.2fx (<= 1.15), 8 clients %.2fx, 32 clients %.2fx; against the "
         "checked floor %.2fx and %.2fx (>= 0.98), start %.2fx (<= 1.5); rss %.2f/%.2f MB (floor server %.2f/%.2f); "
         "daemon %.1f KB (<= 60 here; armhf's, <= 48, scripts/test prints)\n",
         ratioCommand, ratioPublic, ratio8, ratio32, checkedRatio8, checkedRatio32, ratioStart, daemonMemory.idleMb,
         daemonMemory.busyMb, floorMemory.idleMb, floorMemory.busyMb, daemonKb);
  return 0;
}
