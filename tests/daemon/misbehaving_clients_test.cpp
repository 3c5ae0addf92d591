// SPDX-License-Identifier: MIT
// One misbehaving local process next to an honest client: whatever it does,
// the honest client is answered at once, and the daemon's descriptors come back.
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <fstream>
#include <sstream>
#include <vector>

#include "channel/reply_receiver.h"
#include "kemi_wlan_channel.h"
#include "kemi_wlan_radio.h"
#include "tests/support/process.h"
#include "tests/support/raw_client.h"

using namespace kemitest;

namespace {

constexpr uid_t OTHER_UID = 12345;
constexpr const char* COMMAND_SOCKET = "/var/run/kemi_command_socket";
constexpr const char* UP_SET = "kemi_wlan_interface_up_set";

int connectTo(const std::string& path, bool nonBlocking = false) { return socketConnect(path, nonBlocking); }

long long daemonCpuTicks(pid_t pid) {
  std::istringstream stat(fileRead("/proc/" + std::to_string(pid) + "/stat"));
  std::string field;
  long long ticks = 0;
  for (int i = 1; i <= 15 && stat >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stoll(field);  // utime, stime
  return ticks;
}

// What an attack holds while the honest client is served.
struct Held {
  explicit Held(Daemon& d) : daemon(d) {}
  Daemon& daemon;
  std::vector<int> fds;
  OtherUser other;
  std::vector<std::unique_ptr<CtrlPeer>> peers;
  std::vector<std::unique_ptr<SocketListener>> listeners;
  ~Held() {
    for (int fd : fds) close(fd);
  }
  // Runs body as the other user; false (and a skip) when that cannot be.
  bool asOtherUser(const std::function<bool()>& body) {
    const auto started = other.run(OTHER_UID, body);
    if (started == OtherUser::Started::cannotSwitch) return false;
    EXPECT_EQ(started, OtherUser::Started::ran);
    return true;
  }
  CtrlPeer& peer(const std::string& path, const std::vector<std::string>& options = {}) {
    peers.push_back(std::make_unique<CtrlPeer>());
    EXPECT_TRUE(peers.back()->launch(path, options));
    return *peers.back();
  }
  std::optional<std::string> command(const std::string& funcName, const std::string& ifname) {
    return roundTrip(requestText(ownPid(), funcName, ifname), ifname);
  }
};

struct Attack {
  const char* name;
  bool otherUser;
  int descriptorLimit;   // the daemon's, 0 for the default
  int descriptorsAdded;  // that stay by design (a connected radio)
  int honestBoundMs;
  // The attack; false when it cannot run here (skipped).
  std::function<bool(Held&)> run;
  // What must hold afterwards, besides the honest answer.
  std::function<void(Held&)> check;
};

const std::vector<Attack>& attacks() {
  static const std::vector<Attack> rows = {
      {"SilentConnectionsFromAnotherUser", true, 0, 0, 1000,
       [](Held& h) {
         return h.asOtherUser([] {
           for (int i = 0; i < 60; ++i)
             if (connectTo(COMMAND_SOCKET) < 0) return false;  // held by the child
           return true;
         });
       },
       nullptr},
      {"ReplySocketThatNeverAccepts", false, 0, 0, 1000,
       [](Held& h) {
         h.listeners.push_back(std::make_unique<SocketListener>(replyPath("wlan0", "777")));
         for (int i = 0; i < 15; ++i) EXPECT_TRUE(requestSend(requestText("777", UP_SET, "wlan0")));
         return h.daemon.waitOutput("errno= 11 ('Resource temporarily unavailable')");
       },
       nullptr},
      {"FullBacklog", false, 0, 0, 1000,
       [](Held& h) {
         for (int i = 0; i < 300; ++i) {
           const int fd = connectTo(COMMAND_SOCKET, true);
           if (fd >= 0) h.fds.push_back(fd);
         }
         return true;
       },
       nullptr},
      {"SilentConnectionsOnTheHonestReplySocket", true, 0, 0, 1000,
       [](Held& h) {
         const std::string path = replyPath("wlan1");
         // The reply socket is its owner's alone: the connections are refused.
         return h.asOtherUser([path] {
           for (int i = 0; i < 10; ++i)
             if (connectTo(path) >= 0 || errno != EACCES) return false;
           return true;
         });
       },
       nullptr},
      {"AcceptFailsForLackOfDescriptors", false, 24, 0, 1600,
       [](Held& h) {
         for (int i = 0; i < 40; ++i) h.fds.push_back(connectTo(COMMAND_SOCKET, true));
         const long long before = daemonCpuTicks(h.daemon.pid());
         sleepMs(500);
         // Not spinning: well under a tenth of a core meanwhile.
         EXPECT_LT(daemonCpuTicks(h.daemon.pid()) - before, sysconf(_SC_CLK_TCK) / 20);
         return true;
       },
       nullptr},
      {"RawSsidSetFromAnotherUser", true, 0, 0, 1000,
       [](Held& h) {
         return h.asOtherUser([] {
           return requestSend(requestText(ownPid(), "kemi_wlan_ssid_set", "wlan0", "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC",
                                          "false", objectText({{"ssid", "taken"}})));
         });
       },
       [](Held& h) {
         EXPECT_TRUE(h.daemon.waitOutput("kemiDaemonStart; sender uid= 12345 has no reply socket of its own at "
                                         "'/var/run/kemi_command_ended_socket_wlan0_"));
         const auto ssid = roundTrip(requestText(ownPid(), "kemi_wlan_ssid_get", "wlan0", "OBJECT_OUTPUT_GET_FUNC"));
         EXPECT_EQ(ssid, "kemi_wlan_ssid_get\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"ssid", "kemi"}}));
       }},
      {"ControlClientPathsTakenByAnotherUser", true, 0, 1, 1000,
       [](Held& h) {
         h.peer("/var/run/hostapd/wlan3");
         const std::string prefix = "/tmp/wpa_ctrl_" + std::to_string(h.daemon.pid()) + "-";
         return h.asOtherUser([prefix] {
           for (int n = 1; n <= 3000; ++n)
             if (mkdir((prefix + std::to_string(n)).c_str(), 0755) != 0) return false;
           return true;
         });
       },
       [](Held& h) {
         EXPECT_EQ(h.command("kemi_wlan_interface_connect", "wlan3"),
                   "kemi_wlan_interface_connect\nwlan3\nQRV_SUCCESS\nNO_PARSING");
       }},
      {"ControlPeerThatNeverAnswers", false, 0, 1, 1000,
       [](Held& h) {
         h.peer("/var/run/hostapd/wlan2", {"--silent"});
         h.listeners.push_back(std::make_unique<ReplyListener>("wlan2", "778"));
         return requestSend(requestText("778", "kemi_wlan_interface_connect", "wlan2"));
       },
       [](Held& h) {
         EXPECT_EQ(h.listeners.back()->receive(2000), "kemi_wlan_interface_connect\nwlan2\nQRV_FAILURE\nNO_PARSING");
       }},
      {"ControlPeerKilledAndStartedAgain", false, 0, 1, 1000,
       [](Held& h) {
         CtrlPeer& first = h.peer("/var/run/hostapd/wlan4");
         EXPECT_EQ(h.command("kemi_wlan_interface_connect", "wlan4"),
                   "kemi_wlan_interface_connect\nwlan4\nQRV_SUCCESS\nNO_PARSING");
         first.stop();  // killed hard: its socket file stays
         h.peer("/var/run/hostapd/wlan4");
         return true;
       },
       [](Held& h) {
         EXPECT_EQ(h.command("kemi_wlan_interface_connect", "wlan4"),
                   "kemi_wlan_interface_connect\nwlan4\nQRV_SUCCESS\nNO_PARSING");
         EXPECT_TRUE(h.peers.back()->waitOutput("ctrl_peer: received 'ATTACH'"));
       }},
      {"ReplyPathLinkedToAnotherSocket", false, 0, 0, 1000,
       [](Held& h) {
         h.listeners.push_back(std::make_unique<SocketListener>("/var/run/other_service"));
         EXPECT_EQ(symlink("/var/run/other_service", replyPath("wlan0", "4242").c_str()), 0);
         return requestSend(requestText("4242", UP_SET, "wlan0"));
       },
       [](Held& h) {
         EXPECT_TRUE(h.daemon.waitOutput("retVal= 'QRV_SUCCESS'; errno= 40 ('Too many levels of symbolic links')"));
         EXPECT_FALSE(h.listeners.back()->receive(300));
       }},
      {"FloodOfRefusedRequests", false, 0, 0, 1000,
       [](Held& h) {
         for (int i = 0; i < 5000; ++i) EXPECT_TRUE(requestSend(""));
         sleepMs(1100);
         EXPECT_TRUE(requestSend(""));  // the next second's first line, after the count
         return h.daemon.waitOutput("kemiDaemonStart; lines left out; kind= ");
       },
       [](Held& h) {
         const std::string out = h.daemon.output();
         std::size_t lines = 0;
         for (std::size_t at = 0; (at = out.find("out of range", at)) != std::string::npos; ++at) lines++;
         EXPECT_LE(lines, 40u);
         EXPECT_NE(out.find("kemiDaemonStart; lines left out; kind= 'read out of range', uid= 0, count= "), std::string::npos);
       }},
      {"FloodOfConnectsToAnAbsentRadio", false, 0, 0, 1000,
       [](Held& h) {
         for (int i = 0; i < 2000; ++i) EXPECT_TRUE(requestSend(requestText("779", "kemi_wlan_interface_connect", "wlan5")));
         sleepMs(1100);
         EXPECT_TRUE(requestSend(requestText("779", "kemi_wlan_interface_connect", "wlan5")));
         return h.daemon.waitOutput("kemiDaemonStart; lines left out; kind= 'radio connect fail', uid= 0, count= ");
       },
       [](Held& h) {
         const std::string out = h.daemon.output();
         std::size_t absent = 0;
         for (std::size_t at = 0; (at = out.find("radio interface 'wlan5' not present", at)) != std::string::npos; ++at)
           absent++;
         EXPECT_LE(absent, 40u);
       }},
  };
  return rows;
}

class MisbehavingClient : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    const Attack& attack = attacks()[GetParam()];
    struct rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    if (attack.descriptorLimit != 0) {
      struct rlimit low = {static_cast<rlim_t>(attack.descriptorLimit), saved.rlim_max};
      setrlimit(RLIMIT_NOFILE, &low);
    }
    const bool launched = daemon.launch();
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(launched);
    // The honest client's reply socket waits from the start, as a client's does.
    ASSERT_EQ(kemi_wlan_command_ended_socket_create(ownPid().c_str(), "wlan1"), 0);
    // The socket listens before the daemon's start-up ends (its wake-up pipe,
    // its watch set, the reply directory): the count is taken once it serves.
    ASSERT_TRUE(roundTrip(requestText(ownPid(), UP_SET, "wlan2"), "wlan2").has_value());
    descriptors = restingDescriptorCount(daemon.pid());
  }

  // The honest command: the client half's own create, send and wait.
  int honestCommand() {
    kemi_wlan_command_ended_socket_create(ownPid().c_str(), "wlan1");
    if (kemi_wlan_function_perform(UP_SET, ownPid().c_str(), "wlan1", nullptr, 0, 0, 0) != 0) return -1;
    return commandEndedSocketWaitBounded(UP_SET, "wlan1", nullptr, 5000);
  }

  Daemon daemon;
  int descriptors = 0;
};

TEST_P(MisbehavingClient, HonestClientIsServedAtOnce) {
  const Attack& attack = attacks()[GetParam()];
  auto held = std::make_unique<Held>(daemon);
  if (!attack.run(*held)) {
    if (attack.otherUser) GTEST_SKIP() << "this sandbox cannot switch to another user";
    FAIL() << "the attack did not run";
  }

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(honestCommand(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(attack.honestBoundMs));
  if (attack.check) attack.check(*held);

  held.reset();
  EXPECT_TRUE(eventually([&] { return descriptorCount(daemon.pid()) == descriptors + attack.descriptorsAdded; }))
      << descriptorCount(daemon.pid()) << " descriptors, " << descriptors << " before";
  EXPECT_TRUE(daemon.running());
}

INSTANTIATE_TEST_SUITE_P(Attacks, MisbehavingClient, ::testing::Range<std::size_t>(0, attacks().size()),
                         [](const auto& row) { return std::string(attacks()[row.param].name); });

// Whom a reply may reach: a user's request runs only when its answer goes
// to that user's own reply socket.
TEST(SenderUser, OtherUsersRunOnlyWithTheirOwnReplySocket) {
  Daemon daemon;
  ASSERT_EQ(chmod("/var/run", 01777), 0);  // here any user may make a reply socket
  ASSERT_TRUE(daemon.launch());
  ReplyListener rootsSocket("wlan2");

  OtherUser own;
  const auto started = own.run(OTHER_UID, [] {
    fd_daemon_command_ended = -1;  // this process's own socket, not the parent's
    const std::string pid = ownPid();
    if (kemi_wlan_command_ended_socket_create(pid.c_str(), "wlan1") != 0) return false;
    if (kemi_wlan_function_perform(UP_SET, pid.c_str(), "wlan1", nullptr, 0, 0, 0) != 0) return false;
    return commandEndedSocketWaitBounded(UP_SET, "wlan1", nullptr, 3000) == 0;
  });
  if (started == OtherUser::Started::cannotSwitch) GTEST_SKIP() << "this sandbox cannot switch to another user";
  EXPECT_EQ(started, OtherUser::Started::ran);

  // Naming root's socket: nothing runs, nothing is delivered.
  OtherUser borrower;
  EXPECT_EQ(borrower.run(OTHER_UID, [] { return requestSend(requestText(std::to_string(getppid()), UP_SET, "wlan2")); }),
            OtherUser::Started::ran);
  EXPECT_FALSE(rootsSocket.receive(300));
  EXPECT_TRUE(daemon.waitOutput("kemiDaemonStart; sender uid= 12345 has no reply socket of its own at "
                                "'/var/run/kemi_command_ended_socket_wlan2_" +
                                ownPid() + "' ==> cont..."));
}


// A reply reaches only the socket its request was checked against, and only a
// listener of the user that owned it then. Here any user may write /var/run.
struct DeliveryCase {
  const char* name;
  // Runs the case; false when no other user can be had here (skipped).
  std::function<bool()> run;
};

// Runs body as the other user in a child while the caller goes on: ready
// once body's setup is done; the child's result comes from finish.
class OtherUserAtOnce {
 public:
  bool start(const std::function<bool(const std::function<void()>& ready)>& body) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(pipeFds[0]);
      if (setgroups(0, nullptr) != 0 || setgid(OTHER_UID) != 0 || setuid(OTHER_UID) != 0) _exit(3);
      const bool ok = body([&] { (void)!write(pipeFds[1], "r", 1); });
      _exit(ok ? 0 : 1);
    }
    close(pipeFds[1]);
    char byte;
    const bool ready = read(pipeFds[0], &byte, 1) == 1;
    close(pipeFds[0]);
    return ready;
  }
  // 0 when body held, 1 when it failed, 3 when no other user can be had.
  int finish() {
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }

 private:
  pid_t pid_ = -1;
};

const DeliveryCase kDeliveryCases[] = {
    {"PathFlippedToALinkToAnotherUsersSocket",
     [] {
       SocketListener roots("/var/run/roots_service");
       OtherUserAtOnce flipper;
       const bool started = flipper.start([](const std::function<void()>& ready) {
         ready();
         const std::string pid = ownPid();
         const std::string path = replyPath("wlan0", pid);
         for (int i = 0; i < 100; ++i) {
           SocketListener own(path);
           if (!own.ok() || !requestSend(requestText(pid, UP_SET, "wlan0"))) return false;
           // Checked against its own socket; a link to root's before the reply.
           unlink(path.c_str());
           if (symlink("/var/run/roots_service", path.c_str()) != 0) return false;
           own.receive(20);
           unlink(path.c_str());
         }
         return true;
       });
       const int status = flipper.finish();
       if (!started && status == 3) return false;
       EXPECT_EQ(status, 0);
       sleepMs(200);
       EXPECT_FALSE(roots.receive(0));
       return true;
     }},
    {"LateReplyToAPathBoundByAnotherUser",
     [] {
       const std::string pid = ownPid();
       {
         ReplyListener gaveUp("wlan1", pid);
         EXPECT_TRUE(requestSend(requestText(pid, "kemi_wlan_slow_operation", "wlan1",
                                             "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC", "false", objectText({{"ms", "400"}}))));
         sleepMs(100);
       }
       unlink(replyPath("wlan1", pid).c_str());
       OtherUserAtOnce squatter;
       const bool started = squatter.start([pid](const std::function<void()>& ready) {
         SocketListener taken(replyPath("wlan1", pid));
         ready();
         return taken.ok() && !taken.receive(800);
       });
       const int status = squatter.finish();
       if (!started && status == 3) return false;
       EXPECT_EQ(status, 0);
       return true;
     }},
    {"RootsReplyOnlyToRootsSocket",
     [] {
       // Another user's socket at the path root's request names gets nothing:
       // where others may write /var/run, it may have been put there.
       OtherUserAtOnce squatter;
       const bool started = squatter.start([](const std::function<void()>& ready) {
         SocketListener taken(replyPath("wlan2", "4711"));
         ready();
         return taken.ok() && !taken.receive(800);
       });
       if (started) {
         EXPECT_TRUE(requestSend(requestText("4711", UP_SET, "wlan2")));
       }
       const int status = squatter.finish();
       if (!started && status == 3) return false;
       EXPECT_EQ(status, 0);
       return true;
     }},
};

// The sender rule: another user's request runs only with its own reply socket
// at the path it names, the rule applies to whoever wrote the request, and a
// reply reaches only a listener of the socket file's owner.
struct SenderCase {
  const char* name;
  // Sends what must not run or be delivered; false when no other user can be had.
  std::function<bool(Daemon&)> run;
  const char* line;  // what the daemon prints ("" for nothing)
};

std::string ssidSetRequest(const std::string& pid) {
  return requestText(pid, "kemi_wlan_ssid_set", "wlan0", "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC", "false",
                     objectText({{"ssid", "taken"}}));
}

const SenderCase kSenderCases[] = {
    {"RegularFileOfItsOwn",
     [](Daemon&) {
       OtherUser other;
       return other.run(OTHER_UID, [] {
                const std::string pid = ownPid();
                std::ofstream(replyPath("wlan0", pid)) << "";
                return requestSend(ssidSetRequest(pid));
              }) != OtherUser::Started::cannotSwitch;
     },
     "kemiDaemonStart; sender uid= 12345 has no reply socket of its own at '/var/run/kemi_command_ended_socket_wlan0_"},
    {"LinkToASocketOfItsOwnElsewhere",
     [](Daemon&) {
       OtherUserAtOnce other;
       const bool started = other.start([](const std::function<void()>& ready) {
         const std::string pid = ownPid();
         SocketListener own("/tmp/own_socket");
         const bool ok = own.ok() && symlink("/tmp/own_socket", replyPath("wlan0", pid).c_str()) == 0 &&
                         requestSend(ssidSetRequest(pid));
         ready();
         return ok && !own.receive(300);
       });
       const int status = other.finish();
       if (!started && status == 3) return false;
       EXPECT_EQ(status, 0);
       return true;
     },
     "kemiDaemonStart; sender uid= 12345 has no reply socket of its own at '/var/run/kemi_command_ended_socket_wlan0_"},
    {"ItsOwnSocketFileWithRootsListener",
     [](Daemon&) {
       SocketListener roots(replyPath("wlan0", "5151"));
       EXPECT_EQ(lchown(replyPath("wlan0", "5151").c_str(), OTHER_UID, OTHER_UID), 0);
       OtherUser other;
       if (other.run(OTHER_UID, [] { return requestSend(requestText("5151", UP_SET, "wlan0")); }) ==
           OtherUser::Started::cannotSwitch)
         return false;
       // The listener is not the file owner's: no reply reaches it.
       const auto got = roots.receive(500);
       EXPECT_TRUE(!got || got->empty()) << *got;
       return true;
     },
     "kemi_wlan_command_ended_msg_send; connect() fail; funcName= 'kemi_wlan_interface_up_set', pid= '5151', "
     "ifname= 'wlan0', retVal= 'QRV_SUCCESS'; errno= 13"},
    {"ConnectedByRootWrittenByAnotherUser",
     [](Daemon&) {
       ReplyListener roots("wlan0");
       const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un address = {};
       address.sun_family = AF_UNIX;
       std::strcpy(address.sun_path, COMMAND_SOCKET);
       EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
       OtherUser writer;
       const std::string request = ssidSetRequest(ownPid());
       const auto started = writer.run(OTHER_UID, [fd, &request] {
         return write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
       });
       close(fd);
       if (started == OtherUser::Started::cannotSwitch) return false;
       EXPECT_EQ(started, OtherUser::Started::ran);
       EXPECT_FALSE(roots.receive(300));
       return true;
     },
     "kemiDaemonStart; sender uid= 12345 has no reply socket of its own at '/var/run/kemi_command_ended_socket_wlan0_"},
};

TEST(SenderRule, AnotherUsersRequestRunsOnlyWithItsOwnSocket) {
  for (const SenderCase& c : kSenderCases) {
    SCOPED_TRACE(c.name);
    Daemon daemon;
    ASSERT_EQ(chmod("/var/run", 01777), 0);
    ASSERT_TRUE(daemon.launch());
    if (!c.run(daemon)) GTEST_SKIP() << "this sandbox cannot switch to another user";
    EXPECT_TRUE(daemon.waitOutput(c.line)) << daemon.output();
    // Nothing ran: the SSID is what it was.
    EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_ssid_get", "wlan0", "OBJECT_OUTPUT_GET_FUNC")),
              "kemi_wlan_ssid_get\nwlan0\nQRV_SUCCESS\nOBJECT_PARSING\n" + objectText({{"ssid", "kemi"}}));
    daemon.stop();
    unlink("/var/run/kemi_wlan_daemon.pid");
  }
}

TEST(ReplyDelivery, OnlyToTheSocketAndUserItWasCheckedFor) {
  Daemon daemon;
  ASSERT_EQ(chmod("/var/run", 01777), 0);
  ASSERT_TRUE(daemon.launch());
  for (const DeliveryCase& c : kDeliveryCases) {
    SCOPED_TRACE(c.name);
    if (!c.run()) GTEST_SKIP() << "this sandbox cannot switch to another user";
  }
  EXPECT_TRUE(daemon.running());
}

// Where other users may write /var/run, one of them may play the daemon:
// its command socket and a locked pid file of its own. A client sends such a
// daemon nothing: the public function fails at once with one line.
TEST(DaemonUser, AFakeDaemonOfAnotherUserGetsNoRequest) {
  ASSERT_EQ(chmod("/var/run", 01777), 0);
  OtherUserAtOnce fake;
  const bool started = fake.start([](const std::function<void()>& ready) {
    SocketListener command(COMMAND_SOCKET);
    const int pidFile = open("/var/run/kemi_wlan_daemon.pid", O_RDWR | O_CREAT | O_EXCL, 0644);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    if (!command.ok() || pidFile < 0 || fcntl(pidFile, F_SETLK, &lock) != 0) return false;
    ready();
    const std::optional<std::string> got = command.receive(1500);
    return !got.has_value() || got->empty();
  });
  if (!started && fake.finish() == 3) GTEST_SKIP() << "this sandbox cannot switch to another user";
  ASSERT_TRUE(started);
  EXPECT_EQ(is_kemi_wlan_daemon_process_exist(), 1);  // its lock is held
  const auto start = std::chrono::steady_clock::now();
  int result = 0;
  testing::internal::CaptureStdout();
  result = kemi_wlan_interface_up_set("wlan0", nullptr, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, -1);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
  EXPECT_NE(out.find("kemi_wlan_function_perform; not kemi_wlan_daemon's user (uid= 0): commandSocket uid= 12345, "
                     "pidFile uid= 12345; funcName= 'kemi_wlan_interface_up_set', ifname= 'wlan0' ==> Abort!\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(fake.finish(), 0);
}

// Without a pid file, or with one of root's beside it, a command socket of
// another user's is no daemon's either: the request goes nowhere.
TEST(DaemonUser, ACommandSocketOfAnotherUserGetsNoRequestWhateverThePidFile) {
  ASSERT_EQ(chmod("/var/run", 01777), 0);
  struct PidFileCase {
    const char* name;
    bool rootsPidFile;
    const char* shown;
  };
  constexpr PidFileCase kCases[] = {{"no pid file", false, "pidFile uid= -1"}, {"root's pid file", true, "pidFile uid= 0"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    unlink("/var/run/kemi_wlan_daemon.pid");
    if (c.rootsPidFile) close(open("/var/run/kemi_wlan_daemon.pid", O_RDWR | O_CREAT, 0644));
    OtherUserAtOnce fake;
    const bool started = fake.start([](const std::function<void()>& ready) {
      SocketListener command(COMMAND_SOCKET);
      if (!command.ok()) return false;
      ready();
      const std::optional<std::string> got = command.receive(1000);
      return !got.has_value() || got->empty();
    });
    if (!started && fake.finish() == 3) GTEST_SKIP() << "this sandbox cannot switch to another user";
    ASSERT_TRUE(started);
    int result = 0;
    testing::internal::CaptureStdout();
    result = kemi_wlan_function_perform("kemi_wlan_ssid_get", "4242", "wlan0", nullptr, 252, 0, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -1);
    EXPECT_NE(out.find(std::string("kemi_wlan_function_perform; not kemi_wlan_daemon's user (uid= 0): commandSocket uid= "
                                   "12345, ") + c.shown),
              std::string::npos)
        << out;
    EXPECT_EQ(fake.finish(), 0);
  }
  unlink("/var/run/kemi_wlan_daemon.pid");
}

}  // namespace

namespace {

// The refusal line shows the reply path built from the request's pid text,
// escaped: a pid of control bytes forges no line.
TEST(SenderUser, RefusalLineEscapesThePathFromThePid) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  OtherUser other;
  const auto started = other.run(OTHER_UID, [] { return requestSend(requestText("12\x1b[2J\r", UP_SET, "wlan0")); });
  if (started == OtherUser::Started::cannotSwitch) GTEST_SKIP() << "this sandbox cannot switch to another user";
  EXPECT_EQ(started, OtherUser::Started::ran);
  EXPECT_TRUE(daemon.waitOutput("kemiDaemonStart; sender uid= 12345 has no reply socket of its own at "
                                "'/var/run/kemi_command_ended_socket_wlan0_12\\x1B[2J\\x0D' ==> cont...\n"))
      << daemon.output();
}

}  // namespace
