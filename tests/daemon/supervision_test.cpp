// SPDX-License-Identifier: MIT
// The daemon under an init system: one instance, a clean stop, the daemon
// check, no files left by clients, and children that inherit nothing of ours.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/un.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>

#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>
#include <string>

#include "channel/reply_receiver.h"
#include "kemi_wlan_channel.h"
#include "kemi_wlan_radio.h"
#include "tests/support/process.h"
#include "tests/support/raw_client.h"

using namespace kemitest;

namespace {

constexpr const char* COMMAND_SOCKET = "/var/run/kemi_command_socket";
constexpr const char* LOCK_FILE = "/var/run/kemi_wlan_daemon.pid";

bool exists(const char* path) {
  struct stat file;
  return lstat(path, &file) == 0;
}

std::set<std::string> varRunEntries() {
  std::set<std::string> names;
  DIR* dir = opendir("/var/run");
  while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr) names.insert(entry->d_name);
  if (dir != nullptr) closedir(dir);
  return names;
}

TEST(Supervision, SecondInstanceLeavesTheFirstAlone) {
  Daemon first;
  ASSERT_TRUE(first.launch());
  EXPECT_EQ(fileRead(LOCK_FILE), std::to_string(first.pid()) + "\n");
  struct stat before;
  ASSERT_EQ(stat(COMMAND_SOCKET, &before), 0);

  Daemon second;
  ASSERT_TRUE(second.start(daemonPath(), {}));
  const int status = second.waitExit(5000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(second.output(), "main; kemi_wlan_daemon already runs; pid= " + std::to_string(first.pid()) +
                                 ", lockFile= '/var/run/kemi_wlan_daemon.lock' ==> Abort!\n");

  struct stat after;
  ASSERT_EQ(stat(COMMAND_SOCKET, &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_interface_up_set", "wlan0")),
            "kemi_wlan_interface_up_set\nwlan0\nQRV_SUCCESS\nNO_PARSING");
}

TEST(Supervision, StopSignalEndsTheDaemonBetweenCommands) {
  for (const int signum : {SIGTERM, SIGINT}) {
    CtrlPeer hostapd;
    ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan0"));
    Daemon daemon;
    ASSERT_TRUE(daemon.launch());
    ASSERT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_interface_connect", "wlan0")),
              "kemi_wlan_interface_connect\nwlan0\nQRV_SUCCESS\nNO_PARSING");

    ReplyListener slow("wlan1");
    ASSERT_TRUE(requestSend(requestText(ownPid(), "kemi_wlan_slow_operation", "wlan1",
                                        "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC", "false", objectText({{"ms", "600"}}))));
    sleepMs(200);
    daemon.signal(signum);
    // The command under way is answered first.
    EXPECT_EQ(slow.receive(3000), "kemi_wlan_slow_operation\nwlan1\nQRV_SUCCESS\nNO_PARSING") << signum;
    const int status = daemon.waitExit(5000);
    ASSERT_TRUE(WIFEXITED(status)) << signum;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string out = daemon.output();
    EXPECT_NE(out.find("main; signum= " + std::to_string(signum) + ": kemi_wlan_daemon stops\n"
                       "fdHostapdReset Entry; ifname= 'wlan0', idx= 0\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(exists(COMMAND_SOCKET));
    EXPECT_FALSE(exists(LOCK_FILE));
    EXPECT_TRUE(eventually([] { return varRunEntries().count("kemi_command_socket") == 0; }));
  }
}

TEST(Supervision, DaemonCheckAnswersFromTheLock) {
  EXPECT_EQ(is_kemi_wlan_daemon_process_exist(), 0);

  // A renamed copy is the daemon all the same.
  ASSERT_EQ(system(("cp '" + daemonPath() + "' /tmp/wlan-control").c_str()), 0);
  Daemon renamed;
  ASSERT_TRUE(renamed.start("/tmp/wlan-control", {}));
  ASSERT_TRUE(eventually([] { return socketListening(COMMAND_SOCKET); }));
  EXPECT_EQ(is_kemi_wlan_daemon_process_exist(), 1);
  renamed.stop();  // killed: the file stays, the lock does not
  EXPECT_TRUE(exists(LOCK_FILE));
  EXPECT_EQ(is_kemi_wlan_daemon_process_exist(), 0);

  // A program that only has the daemon's name is not it.
  Process namesake;
  ASSERT_TRUE(namesake.start(daemonCheckProbePath(), {}));
  EXPECT_TRUE(namesake.waitOutput("0\n"));
  EXPECT_EQ(is_kemi_wlan_daemon_process_exist(), 0);

  // Nor is another user's read lock on the file.
  OtherUser reader;
  const auto started = reader.run(12345, [] {
    const int fd = open(LOCK_FILE, O_RDONLY);
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    return fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;
  });
  if (started != OtherUser::Started::cannotSwitch) {
    EXPECT_EQ(started, OtherUser::Started::ran);
    EXPECT_EQ(is_kemi_wlan_daemon_process_exist(), 0);
  }
}

// What another process may leave at the daemon's files: the daemon starts
// all the same, writes its pid alone, and follows no link.
struct LockFileAttack {
  const char* name;
  bool otherUser;
  // Stages the attack; may hold what it made in the other user's process.
  std::function<bool(OtherUser&)> stage;
};

void textWrite(const char* path, const std::string& text) {
  std::ofstream(path) << text;
  chmod(path, 0644);
}

const LockFileAttack kLockFileAttacks[] = {
    {"ReadLockOnTheCopyACrashLeft", true,
     [](OtherUser& other) {
       textWrite(LOCK_FILE, "99999\n");
       return other.run(12345, [] {
                const int fd = open(LOCK_FILE, O_RDONLY);
                struct flock lock = {};
                lock.l_type = F_RDLCK;
                return fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;  // held by the child
              }) == OtherUser::Started::ran;
     }},
    {"AnotherUsersReadLockedFileAtTheLockPath", true,
     [](OtherUser& other) {
       chmod("/var/run", 01777);  // here another user may make files
       return other.run(12345, [] {
                const int fd = open("/var/run/kemi_wlan_daemon.lock", O_RDWR | O_CREAT, 0644);
                struct flock lock = {};
                lock.l_type = F_RDLCK;
                return fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;  // held by the child
              }) == OtherUser::Started::ran;
     }},
    {"LongerPidLeftBehind", false, [](OtherUser&) {
       textWrite(LOCK_FILE, "1234567890\n");
       return true;
     }},
    {"LinkAtThePidFile", false, [](OtherUser&) {
       textWrite("/tmp/victim", "keep");
       return symlink("/tmp/victim", LOCK_FILE) == 0;
     }},
    {"LinkAtTheLockFile", false, [](OtherUser&) {
       textWrite("/tmp/victim", "keep");
       return symlink("/tmp/victim", "/var/run/kemi_wlan_daemon.lock") == 0;
     }},
    {"FifoAtThePidFile", false, [](OtherUser&) {
       if (mkfifo(LOCK_FILE, 0644) != 0) return false;
       // Nothing that checks for the daemon waits on it.
       return is_kemi_wlan_daemon_process_exist() == 0;
     }},
};

TEST(Supervision, NoLeftoverOrOtherUserKeepsTheDaemonFromStarting) {
  for (const LockFileAttack& attack : kLockFileAttacks) {
    SCOPED_TRACE(attack.name);
    unlink(LOCK_FILE);
    unlink("/var/run/kemi_wlan_daemon.lock");
    unlink("/tmp/victim");
    OtherUser other;
    if (!attack.stage(other)) {
      if (attack.otherUser) {
        std::cout << "[  SKIPPED ] " << attack.name << ": this sandbox cannot switch to another user\n";
        continue;
      }
      FAIL() << "the attack did not run";
    }
    Daemon daemon;
    ASSERT_TRUE(daemon.launch()) << daemon.output();
    struct stat file;
    ASSERT_EQ(lstat(LOCK_FILE, &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(fileRead(LOCK_FILE), std::to_string(daemon.pid()) + "\n");
    if (lstat("/tmp/victim", &file) == 0) {
      EXPECT_EQ(fileRead("/tmp/victim"), "keep");
    }
    EXPECT_EQ(is_kemi_wlan_daemon_process_exist(), 1);
    EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_interface_up_set", "wlan0")),
              "kemi_wlan_interface_up_set\nwlan0\nQRV_SUCCESS\nNO_PARSING");
  }
}

// A planned restart (a clean stop, then a start without the recovery
// argument) keeps exactly the radios that were attached and those marked up;
// a state file the daemon did not write is ignored with one line.
TEST(Supervision, PlannedRestartKeepsTheRadios) {
  const char* STATE = "/var/run/kemi_wlan_daemon.state";
  CtrlPeer wlan0;
  CtrlPeer wlan2;
  CtrlPeer wlan4;  // running, but never attached: it stays so
  ASSERT_TRUE(wlan0.launch("/var/run/hostapd/wlan0"));
  ASSERT_TRUE(wlan2.launch("/var/run/hostapd/wlan2"));
  ASSERT_TRUE(wlan4.launch("/var/run/hostapd/wlan4"));
  auto command = [](const char* funcName, const char* ifname, const char* up = "false") {
    return roundTrip(requestText(ownPid(), funcName, ifname, "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC", up), ifname);
  };
  auto succeeds = [&](const char* funcName, const char* ifname, const char* up = "false") {
    return command(funcName, ifname, up) == std::string(funcName) + "\n" + ifname + "\nQRV_SUCCESS\nNO_PARSING";
  };
  {
    Daemon before;
    ASSERT_TRUE(before.launch());
    ASSERT_TRUE(succeeds("kemi_wlan_interface_connect", "wlan0"));
    ASSERT_TRUE(succeeds("kemi_wlan_interface_connect", "wlan2"));
    ASSERT_TRUE(succeeds("kemi_wlan_interface_up_set", "wlan0"));
    before.signal(SIGTERM);
    EXPECT_EQ(WEXITSTATUS(before.waitExit(5000)), 0);
  }
  struct stat state;
  ASSERT_EQ(lstat(STATE, &state), 0);
  EXPECT_EQ(state.st_mode & 0777, 0600u);
  const std::string written = fileRead(STATE);

  Daemon after;
  ASSERT_TRUE(after.launch());
  // Restored before the first command is served.
  EXPECT_TRUE(succeeds("kemi_wlan_ssid_get", "wlan0", "true"));   // up again
  EXPECT_FALSE(succeeds("kemi_wlan_ssid_get", "wlan2", "true"));  // attached, not up
  const std::string out = after.output();
  EXPECT_NE(out.find("main; restart: radio attached again; ifname= 'wlan0', up= 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("main; restart: radio attached again; ifname= 'wlan2', up= 0\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("ifname= 'wlan4'"), std::string::npos) << out;
  EXPECT_NE(lstat(STATE, &state), 0);  // used once
  after.signal(SIGTERM);
  EXPECT_EQ(WEXITSTATUS(after.waitExit(5000)), 0);

  // Not a file the daemon wrote: ignored, and removed.
  { std::ofstream(STATE) << "kemi_wlan_daemon restart state 1\nwlan0 attached\nwlan9 up\n"; }
  chmod(STATE, 0600);
  Daemon third;
  ASSERT_TRUE(third.launch());
  EXPECT_TRUE(third.waitOutput("main; restart state ignored, not one the daemon wrote; stateFile= "
                               "'/var/run/kemi_wlan_daemon.state' ==> cont...\n"));
  EXPECT_EQ(third.output().find("restart: radio attached again"), std::string::npos);
  EXPECT_NE(lstat(STATE, &state), 0);
  third.signal(SIGTERM);
  third.waitExit(5000);

  // The daemon's own text, but a file another user owns or others may read
  // (so may have written): ignored too.
  struct FileCase {
    const char* name;
    uid_t owner;
    mode_t mode;
  };
  constexpr FileCase kFiles[] = {{"another user's, 0600", 12345, 0600}, {"root's, 0644", 0, 0644}};
  for (const auto& c : kFiles) {
    SCOPED_TRACE(c.name);
    { std::ofstream(STATE) << written; }
    ASSERT_EQ(chown(STATE, c.owner, c.owner), 0);
    ASSERT_EQ(chmod(STATE, c.mode), 0);
    Daemon ignoring;
    ASSERT_TRUE(ignoring.launch());
    EXPECT_TRUE(ignoring.waitOutput("main; restart state ignored, not one the daemon wrote"));
    EXPECT_EQ(ignoring.output().find("restart: radio attached again"), std::string::npos) << ignoring.output();
    ignoring.signal(SIGTERM);
    ignoring.waitExit(5000);
    unlink(STATE);
  }
}

// systemd's notify socket, played here.
struct NotifySocket {
  NotifySocket() {
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/tmp/notify");
    bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  ~NotifySocket() { close(sock); }
  int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address = {};
};

// Under systemd (Type=notify) the daemon tells that it serves, after the
// crash recovery.
TEST(Supervision, ReadinessIsToldOnceItServes) {
  const NotifySocket notify;
  const int sock = notify.sock;
  Daemon daemon;
  ASSERT_TRUE(daemon.launch({"1"}, {"NOTIFY_SOCKET=/tmp/notify"}));
  struct pollfd in = {sock, POLLIN, 0};
  ASSERT_EQ(poll(&in, 1, 3000), 1);
  char message[64] = {};
  EXPECT_EQ(recv(sock, message, sizeof(message) - 1, 0), 7);
  EXPECT_STREQ(message, "READY=1");
  EXPECT_TRUE(daemon.output().find("*** KEMI Daemon Crash Recovery ***") != std::string::npos);
  EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_interface_up_set", "wlan0")),
            "kemi_wlan_interface_up_set\nwlan0\nQRV_SUCCESS\nNO_PARSING");
  // What a command starts is no service of systemd's: the variable is gone.
  EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_child_environment", "wlan0", "OBJECT_OUTPUT_GET_FUNC")),
            "kemi_wlan_child_environment\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"notify_socket", ""}}));
}

// An abstract "@name" notify socket gets READY=1 too, and the command socket
// already accepts when the datagram is read.
TEST(Supervision, ReadinessToAnAbstractSocketComesOnceItAccepts) {
  const int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const char name[] = "kemi-notify-test";
  std::memcpy(address.sun_path + 1, name, sizeof(name) - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof(name) - 1)),
            0);
  Daemon daemon;
  ASSERT_TRUE(daemon.start(daemonPath(), {}, {"NOTIFY_SOCKET=@kemi-notify-test"}));
  struct pollfd in = {sock, POLLIN, 0};
  ASSERT_EQ(poll(&in, 1, 5000), 1);
  char message[64] = {};
  EXPECT_EQ(recv(sock, message, sizeof(message) - 1, 0), 7);
  EXPECT_STREQ(message, "READY=1");
  const int client = socketConnect();  // right away: no retry
  EXPECT_GE(client, 0) << std::strerror(errno);
  if (client >= 0) close(client);
  close(sock);
}

// A notify socket whose queue is full never holds the daemon: it serves at
// once and says in one line that READY=1 was not sent.
TEST(Supervision, FullNotifyQueueDoesNotHoldTheDaemon) {
  const NotifySocket notify;
  const sockaddr_un& address = notify.address;
  const int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  while (sendto(filler, "X", 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 1) {
  }
  ASSERT_EQ(errno, EAGAIN);
  Daemon daemon;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(daemon.launch({}, {"NOTIFY_SOCKET=/tmp/notify"}));
  EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_interface_up_set", "wlan0")),
            "kemi_wlan_interface_up_set\nwlan0\nQRV_SUCCESS\nNO_PARSING");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
  EXPECT_NE(daemon.output().find("main; cannot send READY=1; NOTIFY_SOCKET= '/tmp/notify'; errno= 11 "),
            std::string::npos)
      << daemon.output();
  close(filler);
}

// A stop signal while the daemon connects radios whose peers never answer
// (each attach has its bound): after SIGUSR1, in a crash recovery, in a
// planned restart's restore. It ends about as soon as an idle daemon does,
// and what it had not reached is wanted again by the next start: a crash
// recovery leaves the pid file, a restore the radios it had not reached.
TEST(Supervision, StopWhileConnectingSilentRadiosEndsAtOnce) {
  const char* STATE = "/var/run/kemi_wlan_daemon.state";
  std::vector<std::unique_ptr<CtrlPeer>> peers;
  for (int i = 0; i < 6; ++i) {
    peers.push_back(std::make_unique<CtrlPeer>());
    ASSERT_TRUE(peers.back()->launch("/var/run/hostapd/wlan" + std::to_string(i), {"--silent"}));
  }
  auto stopTime = [](Daemon& daemon) {
    const auto signalled = std::chrono::steady_clock::now();
    daemon.signal(SIGTERM);
    const int status = daemon.waitExit(10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  };
  double idle = 0;
  {
    Daemon daemon;
    ASSERT_TRUE(daemon.launch());
    idle = stopTime(daemon);
  }
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool notify;
  };
  const Case cases[] = {{"SIGUSR1", {}, true}, {"crash recovery", {"1"}, false}, {"restore", {}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool restore = std::string(c.name) == "restore";
    if (restore) {
      std::ofstream(STATE) << "kemi_wlan_daemon restart state 1\nwlan0 attached up\nwlan1 attached\nwlan2 attached\n"
                              "wlan3 attached\nwlan4 attached\nwlan5 attached up\n";
      ASSERT_EQ(chmod(STATE, 0600), 0);
    }
    Daemon daemon;
    ASSERT_TRUE(daemon.launch(c.args));
    if (c.notify) daemon.signal(SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double took = stopTime(daemon);
    // One attach's bound (0.5 s) beyond an idle stop, with room for a busy
    // machine; going on through the other radios would be 2 s more.
    EXPECT_LT(took, idle + 1.2) << "an idle daemon's stop " << idle << " s\n" << daemon.output().substr(0, 3000);
    if (c.args.size() == 1) {
      EXPECT_TRUE(exists(LOCK_FILE)) << daemon.output();
      EXPECT_NE(daemon.output().find("main; stopped during the crash recovery: the next start recovers again\n"),
                std::string::npos);
      unlink(LOCK_FILE);
    } else {
      EXPECT_FALSE(exists(LOCK_FILE));
    }
    if (restore) {
      const std::string state = fileRead(STATE);
      for (const char* line : {"wlan3 attached\n", "wlan5 attached up\n"})
        EXPECT_NE(state.find(line), std::string::npos) << line << state;
    }
    unlink(STATE);
  }
}

// The descriptor of ours that is open on path's file, or -1.
int descriptorOn(const char* path) {
  struct stat file;
  if (stat(path, &file) != 0) return -1;
  for (int fd = 3; fd < 1024; ++fd) {
    struct stat open;
    if (fstat(fd, &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino) return fd;
  }
  return -1;
}

TEST(Supervision, DaemonCheckFollowsRestartsAndTheCallersDescriptors) {
  {
    Daemon first;
    ASSERT_TRUE(first.launch());
    EXPECT_EQ(is_kemi_wlan_daemon_process_exist(), 1);
    first.signal(SIGTERM);
    first.waitExit(5000);
    EXPECT_EQ(is_kemi_wlan_daemon_process_exist(), 0);
  }
  Daemon second;
  ASSERT_TRUE(second.launch());
  EXPECT_EQ(is_kemi_wlan_daemon_process_exist(), 1);

  // A caller that closes every descriptor and reuses the number: the check
  // neither trusts nor closes what is there now.
  const int kept = descriptorOn(LOCK_FILE);
  ASSERT_GE(kept, 0);
  ASSERT_EQ(close(kept), 0);
  const int reused = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(reused, kept);
  EXPECT_EQ(is_kemi_wlan_daemon_process_exist(), 1);
  second.stop();
  EXPECT_EQ(is_kemi_wlan_daemon_process_exist(), 0);
  EXPECT_EQ(descriptorOn("/dev/null"), reused);
  close(reused);
}

TEST(Supervision, ClientsLeaveNoFileBehind) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  const auto before = varRunEntries();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(kemi_wlan_interface_up_set("wlan1", nullptr, 0), 0) << i;
  // A wait that runs out, and one that cannot accept, remove theirs too.
  const std::string pid = ownPid();
  ASSERT_EQ(kemi_wlan_command_ended_socket_create(pid.c_str(), "wlan9"), 0);
  ASSERT_EQ(kemi_wlan_function_perform("kemi_wlan_ssid_get", pid.c_str(), "wlan9", nullptr, 0, 0, 0), 0);
  EXPECT_EQ(commandEndedSocketWaitBounded("kemi_wlan_ssid_get", "wlan9", nullptr, 100), -1);
  EXPECT_EQ(varRunEntries(), before);
}

// Before a stop and during one (a command queued behind a slow one when
// SIGTERM comes), a child of a command gets the signals the daemon was
// started with, none of the daemon's own.
TEST(Supervision, ChildrenOfACommandInheritNoBlockedOrIgnoredSignal) {
  std::string status;
  FILE* ours = popen("cat /proc/self/status", "r");
  ASSERT_NE(ours, nullptr);
  char line[256];
  while (fgets(line, sizeof(line), ours) != nullptr) status += line;
  pclose(ours);
  auto field = [&](const std::string& name) {
    const std::size_t at = status.find(name + ":\t");
    return status.substr(at + name.size() + 2, 16);
  };
  const std::string head = "kemi_wlan_child_signals\nwlan0\nQRV_SUCCESS\nBUFFER_OBJ_PARSING\n";
  const std::string probe = requestText(ownPid(), "kemi_wlan_child_signals", "wlan0", "BUF_SHORT_OBJECT_OUTPUT_GET_FUNC");
  for (const bool stopping : {false, true}) {
    SCOPED_TRACE(stopping ? "during a stop" : "before a stop");
    Daemon daemon;
    ASSERT_TRUE(daemon.launch());
    std::optional<std::string> reply;
    if (!stopping) {
      reply = roundTrip(probe);
    } else {
      ReplyListener slow("wlan1");
      ReplyListener listener("wlan0");
      ASSERT_TRUE(requestSend(requestText(ownPid(), "kemi_wlan_slow_operation", "wlan1",
                                          "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC", "false", objectText({{"ms", "300"}}))));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_TRUE(requestSend(probe));
      daemon.signal(SIGTERM);
      reply = listener.receive(3000);
      daemon.waitExit(5000);
    }
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->substr(0, head.size()), head);
    EXPECT_EQ(reply->substr(head.size()), "SigBlk=" + field("SigBlk") + "\nSigIgn=" + field("SigIgn"));
    const unsigned long long ignored = std::stoull(reply->substr(reply->rfind('=') + 1), nullptr, 16);
    for (const int signum : {SIGPIPE, SIGUSR1, SIGUSR2, SIGTERM, SIGINT})
      EXPECT_EQ(ignored & (1ull << (signum - 1)), 0u) << signum;
  }
}

TEST(Supervision, HelpAndVersionPrintAndStartNothing) {
  Daemon daemon;
  ASSERT_TRUE(daemon.start(daemonPath(), {"--version"}));
  EXPECT_EQ(WEXITSTATUS(daemon.waitExit(5000)), 0);
  EXPECT_EQ(daemon.output().rfind("kemi_wlan_daemon ", 0), 0u) << daemon.output();
  ASSERT_TRUE(daemon.start(daemonPath(), {"--help"}));
  EXPECT_EQ(WEXITSTATUS(daemon.waitExit(5000)), 0);
  EXPECT_EQ(daemon.output().rfind("usage: kemi_wlan_daemon [1]\n", 0), 0u) << daemon.output();
  EXPECT_FALSE(exists(COMMAND_SOCKET));
  EXPECT_FALSE(exists(LOCK_FILE));
}

}  // namespace
