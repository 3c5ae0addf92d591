// SPDX-License-Identifier: MIT
// Daemon start-up, seen from outside, and the radio table's lookup.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>

#include "common/radio_table.h"
#include "tests/support/process.h"

using kemitest::Daemon;

namespace {

constexpr const char* kCommandSocket = "/var/run/kemi_command_socket";
constexpr const char* kRecoveryLine = "main; *** KEMI Daemon Crash Recovery ***";

struct IndexCase {
  const char* name;
  int expected;
};
constexpr IndexCase kIndexCases[] = {
    {"wlan0", 0}, {"wlan5", 5}, {"wlan3.1", 3}, {"wlan05", 0}, {"wlan2.1", 2}, {"wlan6", -1},
    {"wlan", -1}, {"WLAN1", -1}, {"eth0", -1},  {"", -1},      {nullptr, -1},
};
TEST(InterfaceIndex, ByFirstFiveCharacters) {
  for (const auto& c : kIndexCases) EXPECT_EQ(interfaceIndexGet(c.name), c.expected) << (c.name ? c.name : "null");
}

TEST(Startup, StaleFileIsReplacedBySocketWithMode0666) {
  { std::ofstream(kCommandSocket) << "stale"; }
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  struct stat st;
  ASSERT_EQ(stat(kCommandSocket, &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST(Startup, FailSafeMapperLoadedOnlyWhenNoneIs) {
  Daemon without;
  ASSERT_TRUE(without.launch({}, {"KEMI_SIM_TRACE=1"}));
  EXPECT_NE(without.output().find("sim: kemiWlanFailSafeLoad"), std::string::npos);
  without.stop();

  Daemon with;
  ASSERT_TRUE(with.launch({}, {"KEMI_SIM_TRACE=1", "KEMI_SIM_MAPPER_LOADED=1"}));
  EXPECT_EQ(with.output().find("kemiWlanFailSafeLoad"), std::string::npos);
}

TEST(Startup, ExitsWithZeroWhenTheCommandSocketCannotBeMade) {
  // Something that is not a socket file, and that cannot be removed, holds the path.
  ASSERT_EQ(mkdir("/var/run/kemi_command_socket", 0755), 0);
  Daemon daemon;
  ASSERT_TRUE(daemon.start(kemitest::daemonPath(), {"1"}));
  int status = daemon.waitExit(5000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string out = daemon.output();
  EXPECT_EQ(out, "fdDaemonSet; bind() fail; errno= 98 ('Address already in use')\n");  // nothing after the socket
  // A start that failed leaves no pid file: the next start is no crash recovery.
  struct stat pidFile;
  EXPECT_NE(lstat("/var/run/kemi_wlan_daemon.pid", &pidFile), 0);

  // Without its lock file the daemon does not touch the socket either.
  ASSERT_EQ(system("mount -t tmpfs -o ro tmpfs /run"), 0);
  ASSERT_TRUE(daemon.start(kemitest::daemonPath(), {"1"}));
  status = daemon.waitExit(5000);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(daemon.output(),
            "main; cannot lock; lockFile= '/var/run/kemi_wlan_daemon.lock'; errno= 30 ('Read-only file system') ==> Abort!\n");
}

// A directory at the lock path: the line names what stands in the way.
TEST(Startup, LockLineNamesTheCause) {
  ASSERT_EQ(mkdir("/var/run/kemi_wlan_daemon.lock", 0755), 0);
  Daemon daemon;
  ASSERT_TRUE(daemon.start(kemitest::daemonPath(), {}));
  EXPECT_EQ(WEXITSTATUS(daemon.waitExit(5000)), 0);
  EXPECT_EQ(daemon.output(),
            "main; cannot lock; lockFile= '/var/run/kemi_wlan_daemon.lock'; errno= 21 ('Is a directory') ==> Abort!\n");
}

// Where users other than root may write /var/run, the daemon says at start
// what it then cannot protect; on the gateway it says nothing.
TEST(Startup, SaysWhenOtherUsersMayWriteTheRunDirectory) {
  const std::string line = "main; '/var/run' is writable by other users: one of them may take a client's reply path "
                           "before the client makes it ==> cont...\n";
  Daemon gateway;
  ASSERT_TRUE(gateway.launch());
  EXPECT_EQ(gateway.output().find(line), std::string::npos);
  gateway.stop();
  ASSERT_EQ(chmod("/var/run", 01777), 0);
  Daemon shared;
  ASSERT_TRUE(shared.launch());
  EXPECT_TRUE(shared.waitOutput(line)) << shared.output();
}

struct RecoveryCase {
  std::vector<std::string> args;
  bool runs;
};
TEST(Startup, CrashRecoveryArgument) {
  const RecoveryCase cases[] = {
      {{"1"}, true},   {{"10"}, true}, {{"1abc"}, true}, {{"0"}, false}, {{"01"}, false},
      {{" 1"}, false}, {{""}, false},  {{}, false},      {{"1", "1"}, false},
  };
  for (const auto& c : cases) {
    Daemon daemon;
    ASSERT_TRUE(daemon.launch(c.args));
    if (c.runs) {
      EXPECT_TRUE(daemon.waitOutput("main; fdHostapdSet failed (ifname= 'wlan5')")) << daemon.output();
    } else {
      kemitest::sleepMs(100);
    }
    EXPECT_EQ(daemon.output().find(kRecoveryLine) != std::string::npos, c.runs)
        << (c.args.empty() ? "(none)" : "'" + c.args[0] + "'") << " " << c.args.size();
  }
}

}  // namespace
