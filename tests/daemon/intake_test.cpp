// SPDX-License-Identifier: MIT
// Every request the daemon takes is answered: under load, next to slow
// writers, at the limits by user, at a stop, at any descriptor limit, and when
// the daemon's own process calls a public function.
#include <signal.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/request_intake.h"
#include "kemi_wlan_radio.h"
#include "tests/support/load_client.h"
#include "tests/support/process.h"
#include "tests/support/raw_client.h"

using namespace kemitest;

namespace {

constexpr uid_t OTHER_UID = 12345;
constexpr const char* COMMAND_SOCKET = "/var/run/kemi_command_socket";
constexpr const char* UP_SET = "kemi_wlan_interface_up_set";

int commandConnect(bool nonBlocking = false) { return socketConnect(COMMAND_SOCKET, nonBlocking); }

// The daemon has closed its end of a connection.
bool droppedByDaemon(int fd) {
  char byte;
  return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

std::string slowRequest(const std::string& pid, int ms) {
  return requestText(pid, "kemi_wlan_slow_operation", "wlan1", "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC", "false",
                     objectText({{"ms", std::to_string(ms).c_str()}}));
}

std::string upSetReply(const std::string& name) { return name + "\nwlan0\nQRV_SUCCESS\nNO_PARSING"; }

// The radios of the commands that reached the vendor, in the order they ran
// (the stand-in's trace of each command's mapper reload).
std::string radiosInOrder(const std::string& out) {
  std::string order;
  const std::string mark = "sim: kemiWlanMapperReload index= ";
  for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) order += out[at + mark.size()];
  return order;
}

// The slow operation on ifname, holding the daemon until path is there (10 s at most).
std::string heldUntil(const std::string& pid, const char* ifname, const char* path) {
  return requestText(pid, "kemi_wlan_slow_operation", ifname, "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC", "false",
                     objectText({{"ms", "10000"}, {"until", path}}));
}

TEST(Intake, NoReplyLostNextToSlowWriters) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  LoadSpec plan;
  plan.clients = 16;
  plan.slowEvery = 4;
  plan.writeDelayMs = 3;
  plan.commandsPerClient = 150;
  const LoadResult result = loadRun(plan);
  EXPECT_EQ(result.sent, 16 * 150);
  EXPECT_EQ(result.answered, result.sent);
  EXPECT_EQ(result.lost, 0);
  EXPECT_EQ(result.mismatched, 0);
  EXPECT_EQ(result.refused, 0);
}

// One user keeps at most INTAKE_USER_MAX connections, silent or not: its
// oldest silent ones give way, never one whose request is already there.
TEST(Intake, EachUserKeepsAtMostItsCapOfSilentConnections) {
  Daemon daemon;
  ASSERT_EQ(chmod("/var/run", 01777), 0);  // here any user may make a reply socket
  ASSERT_TRUE(daemon.launch());
  OtherUser other;
  const auto started = other.run(OTHER_UID, [] {
    constexpr int EARLY = kemi::INTAKE_USER_MAX - 2;  // B1..B30, beside A
    constexpr int LATE = 10;                          // C1..C10, while the daemon is busy
    const std::string pid = ownPid();
    ReplyListener slowReply("wlan1", pid);
    ReplyListener answer("wlan0", pid + "1");
    const int a = commandConnect();
    std::vector<int> early;
    for (int i = 0; i < EARLY; ++i) early.push_back(commandConnect());
    sleepMs(200);  // all accepted
    if (!requestSend(slowRequest(pid, 500))) return false;
    sleepMs(150);  // the daemon is busy: A's request waits in the intake
    const std::string request = requestText(pid + "1", UP_SET, "wlan0");
    if (send(a, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    std::vector<int> late;
    for (int i = 0; i < LATE; ++i) late.push_back(commandConnect(true));
    const bool answered = answer.receive(3000) == upSetReply(UP_SET);
    sleepMs(100);
    // A and the late ones count too: the nine oldest silent ones went, in
    // order; the rest are kept.
    bool kept = true;
    for (int i = 0; i < EARLY; ++i) kept = kept && droppedByDaemon(early[i]) == (i < 1 + EARLY + LATE - kemi::INTAKE_USER_MAX);
    for (int fd : late) kept = kept && fd >= 0 && !droppedByDaemon(fd);
    return answered && kept;
  });
  if (started == OtherUser::Started::cannotSwitch) GTEST_SKIP() << "this sandbox cannot switch to another user";
  EXPECT_EQ(started, OtherUser::Started::ran) << daemon.output();
  const std::string out = daemon.output();
  std::size_t drops = 0;
  for (std::size_t at = 0; (at = out.find("kemiDaemonStart; oldest silent connection dropped, the cap of one user's "
                                          "connections reached; uid= 12345",
                                          at)) != std::string::npos;
       ++at)
    drops++;
  EXPECT_EQ(drops, 9u) << out;
}

// At the cap of all connections, root's silent ones give way only to root's.
TEST(Intake, RootsConnectionsGiveWayOnlyToRoot) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  std::vector<int> roots;
  for (int i = 0; i < kemi::INTAKE_MAX; ++i) roots.push_back(commandConnect());
  sleepMs(100);  // all accepted, well within their bound

  OtherUser other;
  const auto started = other.run(OTHER_UID, [] {
    const int fd = commandConnect();
    return fd >= 0 && eventually([fd] { return droppedByDaemon(fd); }, 500);
  });
  if (started != OtherUser::Started::cannotSwitch) {
    EXPECT_EQ(started, OtherUser::Started::ran);
    EXPECT_TRUE(daemon.waitOutput("kemiDaemonStart; newest connection dropped, the cap of all connections reached; uid= 12345"));
  }
  EXPECT_FALSE(droppedByDaemon(roots.front()));
  // Root's own command: root's oldest silent connection gives way to it.
  EXPECT_EQ(roundTrip(requestText(ownPid(), UP_SET, "wlan0")), upSetReply(UP_SET));
  EXPECT_TRUE(droppedByDaemon(roots.front()));
  EXPECT_FALSE(droppedByDaemon(roots[1]));
  EXPECT_TRUE(daemon.waitOutput("kemiDaemonStart; oldest silent connection dropped, the cap of all connections "
                                "reached; uid= 0,"));
  for (int fd : roots) close(fd);
}

// At the cap of all connections: requests written on kept connections are
// all answered once they are there, and one client more waits its turn in
// the backlog and is answered too.
TEST(Intake, AtTheTotalCapEveryRequestThereIsAnswered) {
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
  setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 2 * kemi::INTAKE_MAX + 64) GTEST_SKIP() << "too few descriptors here";
  // As the requests come, and all at once while the daemon is stopped: the
  // cap makes it look at every kept connection, and each one there is
  // answered, the one more too.
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "written while the daemon is stopped" : "written as the daemon runs");
    Daemon daemon;
    ASSERT_TRUE(daemon.launch());
    std::vector<int> kept;
    for (int i = 0; i < kemi::INTAKE_MAX; ++i) kept.push_back(commandConnect());
    sleepMs(200);  // all accepted and kept, silent
    std::vector<std::unique_ptr<ReplyListener>> replies;
    for (int i = 0; i <= kemi::INTAKE_MAX; ++i)
      replies.push_back(std::make_unique<ReplyListener>("wlan0", std::to_string(85000 + i)));
    if (stopped) daemon.signal(SIGSTOP);
    for (int i = 0; i < kemi::INTAKE_MAX; ++i) {
      const std::string request = requestText(std::to_string(85000 + i), UP_SET, "wlan0");
      ASSERT_EQ(send(kept[i], request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    }
    // One more: the daemon holds INTAKE_MAX already, each with its request there.
    const int more = commandConnect(true);
    const std::string request = requestText(std::to_string(85000 + kemi::INTAKE_MAX), UP_SET, "wlan0");
    if (more >= 0) send(more, request.data(), request.size(), MSG_NOSIGNAL);
    if (stopped) daemon.signal(SIGCONT);
    int answered = 0;
    for (auto& reply : replies) answered += reply->receive(5000) == upSetReply(UP_SET) ? 1 : 0;
    EXPECT_EQ(answered, kemi::INTAKE_MAX + 1) << daemon.output().substr(0, 2000);
    for (int fd : kept) close(fd);
    if (more >= 0) close(more);
  }
}

// Users other than root keep at most their share together, all but root's
// room, root's connections not counted in it: with root holding its room,
// 16 users hold 30 each (the total cap exactly) and none gives way; one more
// of theirs makes exactly one of theirs give way, never root's; and root
// still gets in beyond its room. All within the silent connections' bound.
TEST(Intake, OtherUsersShareLeavesRootItsRoom) {
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
  setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 2 * kemi::INTAKE_MAX + 64) GTEST_SKIP() << "too few descriptors here";
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  constexpr int USERS = 16;
  constexpr int EACH = (kemi::INTAKE_MAX - kemi::INTAKE_ROOT_ROOM) / USERS;
  auto droppedSilent = [] {
    char text[12288] = "";
    kemi_wlan_daemon_status_get(text, sizeof(text));
    const char* at = std::strstr(text, "dropped.silent=");
    return at != nullptr ? std::atoi(at + 15) : -1;
  };
  std::vector<int> roots;
  for (int i = 0; i < kemi::INTAKE_ROOT_ROOM - 1; ++i) roots.push_back(commandConnect());
  std::vector<std::unique_ptr<OtherUser>> holders;
  for (int u = 0; u < USERS; ++u) {
    holders.push_back(std::make_unique<OtherUser>());
    const auto started = holders.back()->run(21000 + u, [] {
      for (int i = 0; i < EACH; ++i)
        if (socketConnect(COMMAND_SOCKET) < 0) return false;
      return true;
    });
    if (started == OtherUser::Started::cannotSwitch) GTEST_SKIP() << "this sandbox cannot switch to another user";
    ASSERT_EQ(started, OtherUser::Started::ran);
  }
  // The status request is root's 32nd: the total cap exactly.
  EXPECT_EQ(droppedSilent(), 0);
  OtherUser one;
  ASSERT_EQ(one.run(22000, [] { return socketConnect(COMMAND_SOCKET) >= 0; }), OtherUser::Started::ran);
  EXPECT_EQ(droppedSilent(), 1);
  for (int fd : roots) EXPECT_FALSE(droppedByDaemon(fd));
  EXPECT_EQ(roundTrip(requestText(ownPid(), UP_SET, "wlan0")), upSetReply(UP_SET));
  for (int fd : roots) close(fd);
}

// An honest user's 60 commands, one connection at a time, each written 5 ms
// after its connect; how many went unanswered.
int honestCommandsLost(int pidBase) {
  int lost = 0;
  for (int i = 0; i < 60; ++i) {
    const std::string pid = std::to_string(pidBase + i);
    ReplyListener reply("wlan0", pid);
    const int fd = commandConnect();
    sleepMs(5);
    const std::string request = requestText(pid, UP_SET, "wlan0");
    if (fd < 0 || send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      lost++;
    if (fd >= 0) close(fd);
    if (reply.receive(3000) != upSetReply(UP_SET)) lost++;
  }
  return lost;
}

// Descriptors for the test and its daemon (which inherits them); false when
// the hard limit is too low here.
bool descriptorsRaise(rlim_t wanted) {
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, wanted));
  setrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur >= wanted;
}

// Root's flood past the total cap, a quarter of its clients writing 2 ms
// after connecting: connections give way all the time, some just as their
// request is written. Every written request is answered (its reply, or the
// refusal of one over a limit) or its client sees its write fail; none is
// left in silence, run after run.
TEST(Intake, AtTheTotalCapAWrittenRequestIsAnsweredOrItsWriteFails) {
  if (!descriptorsRaise(4096)) GTEST_SKIP() << "too few descriptors here";
  // A thousand client threads' stacks fill a 32-bit address space.
  if (sizeof(void*) < 8) GTEST_SKIP() << "1,000 client threads need a 64-bit address space";
  for (int run = 0; run < 3; ++run) {
    Daemon daemon;
    ASSERT_TRUE(daemon.launch());
    LoadSpec plan;
    plan.clients = 1000;
    plan.slowEvery = 4;
    plan.writeDelayMs = 2;
    plan.commandsPerClient = 3;
    plan.pidBase = 600000 + run * 1000;
    const LoadResult r = loadRun(plan);
    EXPECT_EQ(r.lost, 0) << "run " << run << ": " << r.sent << " sent, " << r.answered << " answered, " << r.refusals
                         << " refused replies, " << r.refused << " writes failed";
    EXPECT_EQ(r.mismatched, 0);
    EXPECT_EQ(r.answered + r.refusals + r.refused, r.sent);
  }
}

// More users than the share of users other than root, each holding one
// silent connection and making a new one whenever it is dropped, beside an
// honest user of a lower uid than all of them with one connection at a
// time: among equals the connection silent longest gives way, so the honest
// one, which writes within its bound, never does.
TEST(Intake, TiesGiveWayToTheLongestSilentNeverByUid) {
  if (!descriptorsRaise(4096)) GTEST_SKIP() << "too few descriptors here";
  Daemon daemon;
  ASSERT_EQ(chmod("/var/run", 01777), 0);  // here any user may make a reply socket
  ASSERT_TRUE(daemon.launch());
  UserProcesses holders;
  for (uid_t uid = 20000; uid < 20000 + kemi::INTAKE_MAX; ++uid)
    if (!holders.start(uid, [] {
          const int fd = commandConnect();
          struct pollfd dropped = {fd, POLLIN, 0};
          if (fd >= 0) poll(&dropped, 1, 2000);
          if (fd >= 0) close(fd);
        }))
      GTEST_SKIP() << "this sandbox cannot switch to another user";
  sleepMs(500);
  OtherUser honest;
  const auto started = honest.run(1000, [] { return honestCommandsLost(84000) == 0; });
  holders.stop();
  EXPECT_EQ(started, OtherUser::Started::ran) << daemon.output().substr(0, 4000);
}

// At the shared cap of users other than root, the connection that gives way
// is the oldest silent one of the user holding the most, not an older one
// of a user holding fewer: fillers of 31 connections each, then a user
// with one, then one with 32, and a newcomer past the cap. All within the
// request's 1 s bound (a machine too slow to stage it is skipped).
TEST(Intake, AtASharedCapTheHeaviestHolderGivesWayNotALighterOlderOne) {
  if (!descriptorsRaise(4096)) GTEST_SKIP() << "too few descriptors here";
  Daemon daemon;
  ASSERT_EQ(chmod("/var/run", 01777), 0);  // here any user may make a reply socket
  ASSERT_TRUE(daemon.launch());
  constexpr int OTHERS_CAP = kemi::INTAKE_MAX - kemi::INTAKE_ROOT_ROOM;
  constexpr uid_t FILLER = 21000, LIGHT = 22000, HEAVY = 22001, NEWCOMER = 22002;
  auto holding = [](int count) {
    return [count] {
      for (int i = 0; i < count; ++i)
        if (socketConnect() < 0) return false;
      return true;
    };
  };
  std::vector<std::unique_ptr<OtherUser>> users;
  auto hold = [&](uid_t uid, int count) {
    users.push_back(std::make_unique<OtherUser>());
    return users.back()->run(uid, holding(count));
  };
  const auto start = std::chrono::steady_clock::now();
  int held = 0;
  for (uid_t uid = FILLER; held + 31 <= OTHERS_CAP - 33; ++uid, held += 31) {
    const auto started = hold(uid, 31);
    if (started == OtherUser::Started::cannotSwitch) GTEST_SKIP() << "this sandbox cannot switch to another user";
    ASSERT_EQ(started, OtherUser::Started::ran);
  }
  ASSERT_EQ(hold(FILLER + 100, OTHERS_CAP - 33 - held), OtherUser::Started::ran);
  ASSERT_EQ(hold(LIGHT, 1), OtherUser::Started::ran);
  ASSERT_EQ(hold(HEAVY, 32), OtherUser::Started::ran);
  ASSERT_EQ(hold(NEWCOMER, 1), OtherUser::Started::ran);
  const double stagedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (stagedMs > 800) GTEST_SKIP() << "staging took " << stagedMs << " ms, past what the 1 s bound leaves";
  const std::string line = "kemiDaemonStart; oldest silent connection dropped, the cap of users other than root reached; uid= ";
  ASSERT_TRUE(daemon.waitOutput(line)) << daemon.output().substr(0, 3000);
  const std::string out = daemon.output();
  EXPECT_NE(out.find(line + std::to_string(HEAVY) + ","), std::string::npos) << out.substr(out.find(line), 300);
  EXPECT_EQ(out.find(line + std::to_string(LIGHT) + ","), std::string::npos);
  EXPECT_EQ(out.find(line + std::to_string(FILLER) + ","), std::string::npos);
}

// A connection of root's that writes delay ms after connecting; whether its
// reply came.
bool lateWriterAnswered(const std::string& pid, int delayMs) {
  ReplyListener reply("wlan0", pid);
  const int fd = commandConnect();
  if (fd < 0) return false;
  sleepMs(delayMs);
  const std::string request = requestText(pid, UP_SET, "wlan0");
  const bool sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  close(fd);
  return sent && reply.receive(5000) == upSetReply(UP_SET);
}

// One user's flood of whole requests (refused: it has no reply socket) from
// one and from eight processes: every request of root's is answered, however
// late after connecting it writes.
TEST(Intake, FloodOfReadyRequestsFromOneUserLosesNoRootRequest) {
  for (int processes : {1, 8}) {
    SCOPED_TRACE(processes);
    Daemon daemon;
    ASSERT_TRUE(daemon.launch());
    UserProcesses flood;
    for (int i = 0; i < processes; ++i)
      if (!flood.start(OTHER_UID, [] { requestSend(requestText("4242", UP_SET, "wlan0")); }))
        GTEST_SKIP() << "this sandbox cannot switch to another user";
    sleepMs(300);  // the flood holds the intake
    int lost = 0;
    for (int i = 0; i < 30; ++i)
      if (!lateWriterAnswered(std::to_string(81000 + i), std::array<int, 3>{0, 5, 20}[i % 3])) lost++;
    flood.stop();
    EXPECT_EQ(lost, 0) << daemon.output().substr(0, 4000);
  }
}

// Served in turn: while the daemon is busy, another user queues five
// requests and root one after them; root's runs after at most one of the
// other user's, not after all five.
TEST(Intake, UsersAreServedInTurn) {
  Daemon daemon;
  ASSERT_EQ(chmod("/var/run", 01777), 0);  // here any user may make a reply socket
  ASSERT_TRUE(daemon.launch({}, {"KEMI_SIM_TRACE=1"}));
  ASSERT_TRUE(requestSend(slowRequest("4711", 1500)));  // busy on wlan1
  auto root = std::async(std::launch::async, [] {
    sleepMs(700);  // after the other user's five
    return roundTrip(requestText(ownPid(), UP_SET, "wlan2"), "wlan2", 3000);
  });
  OtherUser other;
  const auto started = other.run(OTHER_UID, [] {
    sleepMs(100);
    std::vector<std::unique_ptr<ReplyListener>> replies;
    for (int i = 0; i < 5; ++i) {
      const std::string pid = std::to_string(83000 + i);
      replies.push_back(std::make_unique<ReplyListener>("wlan3", pid));
      if (!requestSend(requestText(pid, UP_SET, "wlan3"))) return false;
    }
    bool answered = true;
    for (auto& reply : replies) answered = reply->receive(3000).has_value() && answered;
    return answered;
  });
  if (started == OtherUser::Started::cannotSwitch) GTEST_SKIP() << "this sandbox cannot switch to another user";
  EXPECT_EQ(started, OtherUser::Started::ran);
  EXPECT_EQ(root.get(), "kemi_wlan_interface_up_set\nwlan2\nQRV_SUCCESS\nNO_PARSING");
  // The radios of the commands after the slow one, in the order they ran.
  const std::string out = daemon.output();
  const std::string order = radiosInOrder(out);
  EXPECT_TRUE(order == "1323333" || order == "1233333") << order;  // the slow one first
}

// While the daemon is busy, a user already served in this round queues a
// request, then a user not yet served queues one: the second runs first.
TEST(Intake, AUserNotYetServedThisRoundGoesFirst) {
  Daemon daemon;
  ASSERT_EQ(chmod("/var/run", 01777), 0);  // here any user may make a reply socket
  ASSERT_TRUE(daemon.launch({}, {"KEMI_SIM_TRACE=1"}));
  ASSERT_TRUE(requestSend(slowRequest(ownPid(), 800)));  // root's, on wlan1: root is served
  sleepMs(100);
  auto root = std::async(std::launch::async, [] { return roundTrip(requestText(ownPid(), UP_SET, "wlan2"), "wlan2", 3000); });
  sleepMs(150);  // root's second is queued first
  OtherUser other;
  const auto started = other.run(OTHER_UID, [] {
    ReplyListener reply("wlan3", "83600");
    return requestSend(requestText("83600", UP_SET, "wlan3")) && reply.receive(3000).has_value();
  });
  if (started == OtherUser::Started::cannotSwitch) GTEST_SKIP() << "this sandbox cannot switch to another user";
  EXPECT_EQ(started, OtherUser::Started::ran);
  EXPECT_EQ(root.get(), "kemi_wlan_interface_up_set\nwlan2\nQRV_SUCCESS\nNO_PARSING");
  const std::string out = daemon.output();
  const std::string order = radiosInOrder(out);
  EXPECT_EQ(order, "132");
}

// Three users: A (root) served, then B; A queues a request, then C, not yet
// served this round: C's runs before A's second, whatever came first. Each
// slow command holds the daemon until the test's next step is done.
TEST(Intake, AmongThreeUsersTheOneNotYetServedGoesBeforeASecondTurn) {
  Daemon daemon;
  ASSERT_EQ(chmod("/var/run", 01777), 0);  // here any user may make a reply socket
  ASSERT_TRUE(daemon.launch({}, {"KEMI_SIM_TRACE=1"}));
  ASSERT_TRUE(requestSend(heldUntil(ownPid(), "wlan1", "/tmp/turns-a")));  // A, served
  ASSERT_TRUE(daemon.waitOutput("sim: slow operation waits for /tmp/turns-a"));
  OtherUser b;
  auto bServed = std::async(std::launch::async, [&] {
    return b.run(OTHER_UID, [] {
      ReplyListener reply("wlan2", "83700");
      return requestSend(heldUntil("83700", "wlan2", "/tmp/turns-b")) && reply.receive(15000).has_value();
    });
  });
  ASSERT_TRUE(eventually([] { return access("/var/run/kemi_command_ended_socket_wlan2_83700", F_OK) == 0; }, 3000));
  sleepMs(100);  // B's request is written
  { std::ofstream("/tmp/turns-a") << ""; }
  ASSERT_TRUE(daemon.waitOutput("sim: slow operation waits for /tmp/turns-b"));
  // While B's runs: A's second, then C's.
  auto aSecond = std::async(std::launch::async, [] { return roundTrip(requestText(ownPid(), UP_SET, "wlan4"), "wlan4", 5000); });
  sleepMs(100);
  OtherUser c;
  auto cServed = std::async(std::launch::async, [&] {
    return c.run(OTHER_UID + 1, [] {
      ReplyListener reply("wlan3", "83701");
      return requestSend(requestText("83701", UP_SET, "wlan3")) && reply.receive(5000).has_value();
    });
  });
  ASSERT_TRUE(eventually([] { return access("/var/run/kemi_command_ended_socket_wlan3_83701", F_OK) == 0; }, 3000));
  sleepMs(100);  // C's request is written
  { std::ofstream("/tmp/turns-b") << ""; }
  const auto bStarted = bServed.get();
  if (bStarted == OtherUser::Started::cannotSwitch) GTEST_SKIP() << "this sandbox cannot switch to another user";
  EXPECT_EQ(bStarted, OtherUser::Started::ran);
  EXPECT_EQ(cServed.get(), OtherUser::Started::ran);
  EXPECT_EQ(aSecond.get(), "kemi_wlan_interface_up_set\nwlan4\nQRV_SUCCESS\nNO_PARSING");
  const std::string out = daemon.output();
  const std::string order = radiosInOrder(out);
  EXPECT_EQ(order, "1234") << out.substr(0, 3000);
}

// A user's third connection takes its own turn, after its second: while
// root's command runs, another user queues three requests, then root two;
// one of each user's a round, each user's in the order they came: the other
// user's first, root's second, the other's second, root's third, the other's
// third.
TEST(Intake, AUsersThirdConnectionTakesTheTurnAfterItsSecond) {
  Daemon daemon;
  ASSERT_EQ(chmod("/var/run", 01777), 0);  // here any user may make a reply socket
  ASSERT_TRUE(daemon.launch({}, {"KEMI_SIM_TRACE=1"}));
  ASSERT_TRUE(requestSend(heldUntil(ownPid(), "wlan1", "/tmp/third-go")));
  ASSERT_TRUE(daemon.waitOutput("sim: slow operation waits for /tmp/third-go"));
  OtherUser other;
  auto served = std::async(std::launch::async, [&] {
    return other.run(OTHER_UID, [] {
      std::vector<std::unique_ptr<ReplyListener>> replies;
      for (const char* ifname : {"wlan2", "wlan3", "wlan5"}) {
        replies.push_back(std::make_unique<ReplyListener>(ifname, "83800"));
        if (!requestSend(requestText("83800", UP_SET, ifname))) return false;
      }
      { std::ofstream("/tmp/third-sent") << ""; }
      for (auto& reply : replies)
        if (!reply->receive(5000).has_value()) return false;
      return true;
    });
  });
  ASSERT_TRUE(eventually([] { return access("/tmp/third-sent", F_OK) == 0; }, 3000));
  std::vector<std::unique_ptr<ReplyListener>> rootReplies;
  for (const char* ifname : {"wlan4", "wlan0"}) {
    rootReplies.push_back(std::make_unique<ReplyListener>(ifname));
    ASSERT_TRUE(requestSend(requestText(ownPid(), UP_SET, ifname)));
  }
  { std::ofstream("/tmp/third-go") << ""; }
  for (auto& reply : rootReplies) EXPECT_TRUE(reply->receive(5000).has_value());
  const auto started = served.get();
  if (started == OtherUser::Started::cannotSwitch) GTEST_SKIP() << "this sandbox cannot switch to another user";
  EXPECT_EQ(started, OtherUser::Started::ran);
  const std::string out = daemon.output();
  const std::string order = radiosInOrder(out);
  EXPECT_EQ(order, "124305") << out.substr(0, 3000);
}

// Requests already there when they are accepted are read then and held until
// their turn, in a bounded memory: a backlog of large ones, past that memory,
// is answered whole and in the order it came, those read at their accept and
// those read in their turn alike.
TEST(Intake, LargeRequestsPastTheHeldMemoryAreAnsweredInTheirOrder) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch({}, {"KEMI_SIM_TRACE=1"}));
  ASSERT_TRUE(requestSend(heldUntil(ownPid(), "wlan1", "/tmp/large-go")));
  ASSERT_TRUE(daemon.waitOutput("sim: slow operation waits for /tmp/large-go"));
  // Ten of 7,500 bytes (the listening socket's backlog holds ten), beyond
  // the 64 KB that requests read at their accept may take.
  const std::string padding(7400, 'x');
  std::vector<std::unique_ptr<ReplyListener>> replies;
  for (int i = 0; i < 10; ++i) {
    const std::string ifname = "wlan" + std::to_string(i % 6);
    const std::string pid = std::to_string(84000 + i);
    replies.push_back(std::make_unique<ReplyListener>(ifname, pid));
    const std::string request = requestText(pid, UP_SET, ifname, "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC", "false",
                                            objectText({{"padding", padding.c_str()}}));
    ASSERT_GT(request.size(), 7400u);
    ASSERT_TRUE(requestSend(request));
  }
  { std::ofstream("/tmp/large-go") << ""; }
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(replies[i]->receive(5000), UP_SET + std::string("\nwlan") + std::to_string(i % 6) + "\nQRV_SUCCESS\nNO_PARSING");
  const std::string out = daemon.output();
  EXPECT_EQ(radiosInOrder(out), "10123450123") << out.substr(0, 3000);
}

// A radio's event during a sustained flood of commands from several clients
// is handed to the vendor within about the 10 ms that events may wait.
TEST(Intake, RadioEventsAreServedDuringAFlood) {
  // Under user-mode emulation every step takes the emulator's time.
  if (!emulatorPrefix().empty()) GTEST_SKIP() << "a bound of milliseconds is not the emulator's";
  CtrlPeer hostapd;
  ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan0"));
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  ASSERT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_interface_connect", "wlan0")),
            "kemi_wlan_interface_connect\nwlan0\nQRV_SUCCESS\nNO_PARSING");
  // How long an event takes from the peer to the vendor here, idle.
  auto eventServedMs = [&](const std::string& name) {
    const std::string line = "sim: report ifname= 'wlan0' event= '<3>" + name + "'";
    const auto sent = std::chrono::steady_clock::now();
    CtrlPeer::send(hostapd.path(), "SIM_EVENT " + name);
    while (daemon.output().find(line) == std::string::npos &&
           std::chrono::steady_clock::now() - sent < std::chrono::seconds(2))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
  };
  double idleMs = 0;
  for (int i = 0; i < 3; ++i) idleMs = std::max(idleMs, eventServedMs("idle-" + std::to_string(i)));
  auto flood = std::async(std::launch::async, [] {
    LoadSpec plan;
    plan.clients = 8;
    plan.runMs = 1500;
    plan.pidBase = 660000;
    return loadRun(plan);
  });
  double worstMs = 0;
  for (int i = 0; i < 5; ++i) {
    sleepMs(150);
    worstMs = std::max(worstMs, eventServedMs("during-" + std::to_string(i)));
  }
  const LoadResult r = flood.get();
  EXPECT_GT(r.answered, 1000);  // the flood went on meanwhile
  // An event waits behind at most a few commands or 10 ms: the idle time, a
  // few of the flood's own slow round trips and 60 ms to spare, as this
  // machine measures them; never near the flood's end, which is where it
  // would be served if it waited for the flood (1.35 s after the first).
  const double boundMs = std::min(1000.0, 60 + 3 * idleMs + 8 * r.percentileMs(0.99));
  EXPECT_LT(worstMs, boundMs) << "idle " << idleMs << " ms, the flood's p99 " << r.percentileMs(0.99) << " ms";
}

// 100 users, past any small table of users, churn nine silent connections
// each beside an honest user with one connection at a time: the user giving
// way is always one holding the most, never the honest one.
TEST(Intake, ManyUsersChurningSilentConnectionsNeverDropAnHonestOne) {
  Daemon daemon;
  ASSERT_EQ(chmod("/var/run", 01777), 0);  // here any user may make a reply socket
  ASSERT_TRUE(daemon.launch());
  UserProcesses churn;
  for (uid_t uid = 20000; uid < 20100; ++uid)
    if (!churn.start(uid, [] {
          int fds[9];
          for (int& fd : fds) fd = commandConnect(true);
          sleepMs(50);
          for (int fd : fds)
            if (fd >= 0) close(fd);
        }))
      GTEST_SKIP() << "this sandbox cannot switch to another user";
  sleepMs(300);
  OtherUser honest;
  const auto started = honest.run(30000, [] { return honestCommandsLost(82000) == 0; });
  churn.stop();
  EXPECT_EQ(started, OtherUser::Started::ran) << daemon.output().substr(0, 4000);
  EXPECT_EQ(daemon.output().find("uid= 30000"), std::string::npos) << daemon.output().substr(0, 4000);
}

// A stop: the command under way and every request queued behind it are
// answered, the radios reset and the files removed, exit status 0.
struct QueuedClient {
  std::unique_ptr<ReplyListener> listener;
  int fd = -1;
  std::string name;
  std::string request;
};

struct StopCase {
  const char* name;
  int signum;
  int queued;         // requests connected before the stop
  int writeAfterMs;   // -1: written at once; else this long after the stop
  bool expectAnswer;  // silent ones are dropped instead
};
constexpr StopCase kStopCases[] = {
    {"queued behind the command, SIGTERM", SIGTERM, 10, -1, true},
    {"queued behind the command, SIGINT", SIGINT, 10, -1, true},
    {"written within the bound after the stop", SIGTERM, 4, 300, true},
    {"silent connections", SIGTERM, 3, 5000, false},
};

// The stop's bound counts from SIGTERM: one that comes during a long
// command, a silent connection made just before the command ends, and a
// storm of other signals meanwhile still end the daemon within about a
// second of the signal. The margin is measured first: the stop of an idle
// daemon holding a silent connection, which lasts the bound and what
// follows it.
TEST(Stop, EndsWithinASecondOfTheSignalWhateverComesMeanwhile) {
  // The emulator takes every signal of a storm through a handler of its own.
  if (!emulatorPrefix().empty()) GTEST_SKIP() << "a storm of signals measures the emulator's delivery of them";
  // Signals the daemon, then storms it with more until it has ended; the
  // seconds from the first signal to its end.
  auto stopInStorm = [](Daemon& daemon, int beforeSilentMs, int* silent, bool stormed = true) {
    daemon.signal(SIGTERM);
    const auto stopped = std::chrono::steady_clock::now();
    std::atomic<bool> storming{stormed};
    std::thread storm([&] {
      while (storming) {
        daemon.signal(SIGUSR1);
        daemon.signal(SIGUSR2);
        daemon.signal(SIGTERM);
      }
    });
    if (beforeSilentMs > 0) {
      sleepMs(beforeSilentMs);
      *silent = commandConnect(true);
    }
    const int status = daemon.waitExit(5000);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    storming = false;
    storm.join();
    EXPECT_TRUE(WIFEXITED(status)) << status << " after " << took << " s\n" << daemon.output().substr(0, 2000);
    return took;
  };
  double idle = 0;
  {
    Daemon daemon;
    ASSERT_TRUE(daemon.launch());
    const int held = commandConnect(true);
    idle = stopInStorm(daemon, 0, nullptr, false);
    if (held >= 0) close(held);
  }
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  ReplyListener slow("wlan1");
  ASSERT_TRUE(requestSend(slowRequest(ownPid(), 800)));
  sleepMs(50);
  // When the command's reply comes, counted from the signal.
  const auto signalled = std::chrono::steady_clock::now();
  std::optional<std::string> reply;
  double replied = 0;
  std::thread replyWait([&] {
    reply = slow.receive(10000);
    replied = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  });
  int silent = -1;
  const double took = stopInStorm(daemon, 650, &silent);
  replyWait.join();
  if (silent >= 0) close(silent);
  // The stop ends at its bound or once the command has been answered,
  // whichever is later, then as an idle stop after its bound; counted from
  // the command's end instead, it would take a second more than that.
  const double expected = std::max(1.0, replied) + (idle - 1.0);
  EXPECT_LT(took, expected + 0.5) << "the reply at " << replied << " s, an idle stop at its bound " << idle << " s\n"
                                  << daemon.output().substr(0, 3000);
  EXPECT_EQ(reply, "kemi_wlan_slow_operation\nwlan1\nQRV_SUCCESS\nNO_PARSING");
}

// 20 clients of a slow command waiting when SIGTERM comes: each is answered
// or refused, and exactly those answered ran (the stand-in's record), so no
// client is told the daemon stopped before it answered a command that ran.
// The stop ends within its bound and the command running then, the margin
// taken from one such command's round trip in the same run.
TEST(Stop, EveryWaitingClientIsAnsweredOrRefusedAndNoneRunsUnanswered) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  const auto timed = std::chrono::steady_clock::now();
  {
    Process one;
    ASSERT_TRUE(one.start(cliPath(), {"kemi_wlan_slow_operation", "wlan1", "ms=300"}));
    ASSERT_EQ(WEXITSTATUS(one.waitExit(10000)), 0) << one.output();
  }
  const double roundTrip = std::chrono::duration<double>(std::chrono::steady_clock::now() - timed).count();
  std::vector<std::unique_ptr<Process>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<Process>());
    ASSERT_TRUE(clients.back()->start(cliPath(), {"kemi_wlan_slow_operation", "wlan1", "ms=300", "tag=" + std::to_string(i)}));
  }
  sleepMs(200);
  daemon.signal(SIGTERM);
  const auto stopped = std::chrono::steady_clock::now();
  const int status = daemon.waitExit(15000);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  EXPECT_TRUE(WIFEXITED(status));
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    const int exited = clients[i]->waitExit(15000);
    ASSERT_TRUE(WIFEXITED(exited)) << i;
    const bool ran = daemon.output().find("sim: slow operation ran tag= " + std::to_string(i) + "\n") != std::string::npos;
    EXPECT_EQ(ran, WEXITSTATUS(exited) == 0) << i << ": " << clients[i]->output();
    answered += WEXITSTATUS(exited) == 0;
  }
  EXPECT_GE(answered, 1);
  EXPECT_LT(took, 1.0 + 2 * roundTrip) << "one command's round trip " << roundTrip << " s";
}

TEST(Stop, AnswersWhatIsQueuedAndEndsCleanly) {
  for (const StopCase& c : kStopCases) {
    SCOPED_TRACE(c.name);
    CtrlPeer hostapd;
    ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan0"));
    Daemon daemon;
    ASSERT_TRUE(daemon.launch());
    ASSERT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_interface_connect", "wlan0")),
              "kemi_wlan_interface_connect\nwlan0\nQRV_SUCCESS\nNO_PARSING");
    ReplyListener slow("wlan1");
    ASSERT_TRUE(requestSend(slowRequest(ownPid(), 500)));
    sleepMs(100);
    std::vector<QueuedClient> clients;
    for (int i = 0; i < c.queued; ++i) {
      QueuedClient q;
      const std::string pid = std::to_string(600000 + i);
      q.listener = std::make_unique<ReplyListener>("wlan0", pid);
      q.name = std::string(UP_SET) + "_" + pid;
      q.fd = commandConnect(true);
      ASSERT_GE(q.fd, 0) << i;
      q.request = requestText(pid, q.name, "wlan0");
      if (c.writeAfterMs < 0) {
        ASSERT_EQ(send(q.fd, q.request.data(), q.request.size(), 0), ssize_t(q.request.size()));
      }
      clients.push_back(std::move(q));
    }
    daemon.signal(c.signum);
    const auto stopped = std::chrono::steady_clock::now();
    if (c.writeAfterMs >= 0 && c.expectAnswer) {
      sleepMs(c.writeAfterMs);
      for (auto& q : clients)
        EXPECT_EQ(send(q.fd, q.request.data(), q.request.size(), MSG_NOSIGNAL), ssize_t(q.request.size()));
    }
    EXPECT_EQ(slow.receive(3000), "kemi_wlan_slow_operation\nwlan1\nQRV_SUCCESS\nNO_PARSING");
    // Once the stop has begun, a new client finds no daemon at once.
    EXPECT_TRUE(eventually([] { return commandConnect(true) < 0; }, 1000));
    for (auto& q : clients) {
      if (c.expectAnswer)
        EXPECT_EQ(q.listener->receive(3000), upSetReply(q.name));
      else
        EXPECT_TRUE(eventually([&] { return droppedByDaemon(q.fd); }, 2000));
      close(q.fd);
    }
    const int status = daemon.waitExit(5000);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(3));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string out = daemon.output();
    EXPECT_NE(out.find("main; signum= " + std::to_string(c.signum) + ": kemi_wlan_daemon stops\n"
                       "fdHostapdReset Entry; ifname= 'wlan0', idx= 0\n"),
              std::string::npos)
        << out;
    struct stat file;
    EXPECT_NE(lstat(COMMAND_SOCKET, &file), 0);
    EXPECT_NE(lstat("/var/run/kemi_wlan_daemon.pid", &file), 0);
  }
}

// At any descriptor limit it can listen at, the daemon serves commands and
// does not spin.
TEST(Intake, ServesAtTheLowestDescriptorLimits) {
  // What the daemon inherits from here, beside its own eight: the lock and pid
  // files, the next reply's socket, the command socket, the watch set of
  // silent connections, the reply sockets' directory and the wake-up pipe.
  int inherited = 0;
  {
    Daemon normal;
    ASSERT_TRUE(normal.launch());
    inherited = restingDescriptorCount(normal.pid()) - 8;
  }
  // From the lowest limit it can listen at: no room for the wake-up pipe.
  for (const int limit : {inherited + 4, inherited + 5, inherited + 6}) {
    SCOPED_TRACE(limit);
    struct rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    struct rlimit low = {static_cast<rlim_t>(limit), saved.rlim_max};
    setrlimit(RLIMIT_NOFILE, &low);
    Daemon daemon;
    const bool launched = daemon.launch();
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(launched) << daemon.output();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(roundTrip(requestText(ownPid(), UP_SET, "wlan0")), upSetReply(UP_SET));
    const std::string stat = "/proc/" + std::to_string(daemon.pid()) + "/stat";
    auto ticks = [&] {
      std::string text = fileRead(stat);
      text = text.substr(text.rfind(')') + 2);
      long long sum = 0;
      std::size_t at = 0;
      for (int field = 3; field <= 15; ++field) {
        const std::size_t next = text.find(' ', at);
        if (field >= 14) sum += std::stoll(text.substr(at, next - at));
        at = next + 1;
      }
      return sum;
    };
    const long long before = ticks();
    sleepMs(300);
    EXPECT_LT(ticks() - before, sysconf(_SC_CLK_TCK) / 20);
    EXPECT_EQ(daemon.output().find("poll() fail"), std::string::npos) << daemon.output();
  }
}

// At a descriptor limit below what its caps would keep, the daemon pauses
// accepting only while it has no descriptor to accept with: each command's
// close lets the next in. 1,000 commands of 200 clients at a limit of 48 end
// in well under the second that a fixed 100 ms pause each time the
// descriptors run out would take at the least.
TEST(Intake, AtALowDescriptorLimitEachClosedConnectionLetsTheNextIn) {
  struct rlimit saved;
  getrlimit(RLIMIT_NOFILE, &saved);
  struct rlimit low = {48, saved.rlim_max};
  setrlimit(RLIMIT_NOFILE, &low);
  Daemon daemon;
  const bool launched = daemon.launch();
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(launched) << daemon.output();
  LoadSpec plan;
  plan.clients = 200;
  plan.commandsPerClient = 5;
  plan.pidBase = 640000;
  const LoadResult r = loadRun(plan);
  EXPECT_EQ(r.answered, r.sent);
  EXPECT_LT(r.seconds, 1.0) << r.sent << " commands";
}

// Vendor code in the daemon's process that calls a public function gets the
// path of a process without a daemon: it never sends the daemon a request.
// A child the daemon forks is not the daemon: its public function goes to
// the daemon as any client's does, and the daemon's table changes.
TEST(Intake, ForkedChildOfTheDaemonIsAClient) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_forked_up_set", "wlan3"), "wlan3"),
            "kemi_wlan_forked_up_set\nwlan3\nQRV_SUCCESS\nNO_PARSING");
  EXPECT_TRUE(eventually([] { return fileRead("/tmp/forked_up_set") == "0\n"; })) << fileRead("/tmp/forked_up_set");
  EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_ssid_get", "wlan3", "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC", "true"),
                      "wlan3"),
            "kemi_wlan_ssid_get\nwlan3\nQRV_SUCCESS\nNO_PARSING");  // marked up in the daemon
}

TEST(Intake, PublicFunctionInsideTheDaemonActsThere) {
  CtrlPeer hostapd;
  ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan2"));
  Daemon daemon;
  ASSERT_TRUE(daemon.launch({}, {"KEMI_WLAN_REPLY_TIMEOUT_MS=2000"}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_public_up_set", "wlan2"), "wlan2", 3000),
            "kemi_wlan_public_up_set\nwlan2\nQRV_SUCCESS\nNO_PARSING");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_TRUE(hostapd.waitOutput("ctrl_peer: received 'ATTACH'"));
  EXPECT_EQ(daemon.output().find("kemi_wlan_function_perform; connect() fail"), std::string::npos);
  EXPECT_EQ(roundTrip(requestText(ownPid(), UP_SET, "wlan0")), upSetReply(UP_SET));
}

}  // namespace
