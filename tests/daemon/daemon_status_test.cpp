// SPDX-License-Identifier: MIT
// The daemon's status: its figures after a known sequence, the names the
// README documents, and a reply the vendor never sees.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "channel/reply_receiver.h"
#include "kemi_wlan_channel.h"
#include "kemi_wlan_radio.h"
#include "kemi_wlan_sim.h"
#include "tests/support/process.h"
#include "tests/support/raw_client.h"

using namespace kemitest;

namespace {

constexpr const char* STATUS = "kemi_wlan_daemon_status";
constexpr const char* SIM_TRAP_LINE = "sim: the vendor was handed kemi_wlan_daemon_status";

std::map<std::string, std::string> statusParse(const std::string& text) {
  std::map<std::string, std::string> figures;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) figures[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return figures;
}

std::map<std::string, std::string> statusGet() {
  char text[12288];
  EXPECT_EQ(kemi_wlan_daemon_status_get(text, sizeof(text)), 0);
  return statusParse(text);
}

// A connect, a failed connect, a request over its caps, a silent connection
// dropped at its bound, a radio whose service went away and a SIGUSR2: the
// status shows exactly those counts, and that radio as not attached.
TEST(DaemonStatus, CountsAKnownSequence) {
  CtrlPeer hostapd;
  ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan0"));
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_interface_connect", "wlan0")),
            "kemi_wlan_interface_connect\nwlan0\nQRV_SUCCESS\nNO_PARSING");
  EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_interface_connect", "wlan1"), "wlan1"),
            "kemi_wlan_interface_connect\nwlan1\nQRV_FAILURE\nNO_PARSING");
  auto during = statusGet();
  EXPECT_EQ(during["wlan0.attached"], "1");
  EXPECT_EQ(during["wlan0.kind"], "ap");
  EXPECT_EQ(during["wlan0.ctrl_path"], "/var/run/hostapd/wlan0");
  EXPECT_EQ(during["wlan1.last_attach_error"], "no control socket");

  ASSERT_TRUE(requestSend(requestText(ownPid(), std::string(300, 'f'), "wlan0")));  // over its caps
  const int silent = socketConnect();
  sleepMs(1300);  // past its bound
  close(silent);
  hostapd.vanish();
  daemon.signal(SIGUSR2);
  ASSERT_TRUE(daemon.waitOutput("hostapdDownNotification; disconnect connection for all existing interfaces"));

  auto figures = statusGet();
  const std::map<std::string, std::string> expected = {
      {"commands.ok", "1"},        {"commands.failed", "1"},    {"refused.cap", "1"},
      {"refused.sender", "0"},     {"refused.group", "0"},      {"refused.limit", "0"},
      {"dropped.silent", "1"},     {"replies.failed", "0"},     {"notifications.up", "0"},
      {"notifications.down", "1"}, {"recovery", "0"},           {"restored", "0"},
      {"wlan0.attached", "0"},     {"wlan0.attaches", "1"},     {"wlan0.kind", ""},
      {"wlan0.ctrl_path", ""},     {"wlan1.attached", "0"},     {"wlan1.attaches", "0"},
      {"limit.user_connections", "32"}, {"limit.total_connections", "512"},
      {"limit.request_read_ms", "1000"}, {"limit.reply_wait_ms", "30000"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(figures[name], value) << name;
  EXPECT_EQ(figures["pid"], std::to_string(daemon.pid()));
  EXPECT_FALSE(figures["version"].empty());
}

// Each counter and radio figure by a sequence that moves it and nothing else
// of its kind: a command refused for a radio not up, an attach that fails
// and one that works (under wpa_supplicant's folder), up, two events, a reply
// socket that never accepts, refused lines left out, the time since start.
TEST(DaemonStatus, EachFigureByASequenceThatMovesIt) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  auto before = statusGet();
  EXPECT_EQ(before["wlan0.up"], "0");
  EXPECT_EQ(before["wlan0.last_event_s"], "");

  EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_ssid_get", "wlan3", "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC", "true"),
                      "wlan3"),
            "kemi_wlan_ssid_get\nwlan3\nQRV_FAILURE\nNO_PARSING");
  EXPECT_EQ(statusGet()["commands.failed"], "1");

  const std::string connect = requestText(ownPid(), "kemi_wlan_interface_connect", "wlan0");
  roundTrip(connect);
  EXPECT_EQ(statusGet()["wlan0.last_attach_error"], "no control socket");
  CtrlPeer supplicant;
  ASSERT_TRUE(supplicant.launch("/var/run/wpa_supplicant/wlan0"));
  EXPECT_EQ(roundTrip(connect), "kemi_wlan_interface_connect\nwlan0\nQRV_SUCCESS\nNO_PARSING");
  auto attached = statusGet();
  EXPECT_EQ(attached["wlan0.last_attach_error"], "");
  EXPECT_EQ(attached["wlan0.kind"], "sta");
  EXPECT_EQ(attached["wlan0.attaches"], "1");
  EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_interface_up_set", "wlan0")),
            "kemi_wlan_interface_up_set\nwlan0\nQRV_SUCCESS\nNO_PARSING");
  EXPECT_EQ(statusGet()["wlan0.up"], "1");

  // Two reports of events (events queued together are one report).
  CtrlPeer::send(supplicant.path(), "SIM_EVENT one");
  EXPECT_TRUE(eventually([] { return statusGet()["wlan0.events"] == "1"; }, 2000));
  CtrlPeer::send(supplicant.path(), "SIM_EVENT two");
  EXPECT_TRUE(eventually([] { return statusGet()["wlan0.events"] == "2"; }, 2000));
  EXPECT_EQ(statusGet()["wlan0.last_event_s"], "0");

  // A socket at the reply path that never listens: the reply fails.
  const int deaf = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un at = {};
  at.sun_family = AF_UNIX;
  snprintf(at.sun_path, sizeof(at.sun_path), "%s", replyPath("wlan1", "77001").c_str());
  unlink(at.sun_path);
  ASSERT_EQ(bind(deaf, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
  ASSERT_TRUE(requestSend(requestText("77001", "kemi_wlan_interface_up_set", "wlan1")));
  EXPECT_TRUE(eventually([] { return statusGet()["replies.failed"] == "1"; }, 2000));
  close(deaf);

  // Lines over the limit of one kind and sender are counted, not printed.
  daemon.mark();
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(requestSend(requestText(ownPid(), std::string(300, 'f'), "wlan0")));
  auto refused = statusGet();
  EXPECT_EQ(refused["refused.cap"], "25");
  const std::string lines = daemon.outputSinceMark();
  int printedLines = 0;
  for (std::size_t at2 = lines.find("request fields longer than their caps"); at2 != std::string::npos;
       at2 = lines.find("request fields longer than their caps", at2 + 1))
    printedLines++;
  EXPECT_EQ(std::stoi(refused["log.left_out"]), 25 - printedLines) << lines;
  EXPECT_GE(25 - printedLines, 5);

  sleepMs(1100);
  const int uptime = std::stoi(statusGet()["uptime_s"]);
  EXPECT_GE(uptime, 1);
  EXPECT_LE(uptime, 30);  // seconds, not milliseconds
}

// The start's own figures: restored counts the radios a planned restart
// attached again; recovery is 1 after a crash-recovery start.
TEST(DaemonStatus, RestoredAndRecoveryByTheirStarts) {
  CtrlPeer wlan0;
  CtrlPeer wlan2;
  ASSERT_TRUE(wlan0.launch("/var/run/hostapd/wlan0"));
  ASSERT_TRUE(wlan2.launch("/var/run/hostapd/wlan2"));
  {
    Daemon first;
    ASSERT_TRUE(first.launch());
    roundTrip(requestText(ownPid(), "kemi_wlan_interface_connect", "wlan0"));
    roundTrip(requestText(ownPid(), "kemi_wlan_interface_connect", "wlan2"), "wlan2");
    first.signal(SIGTERM);
    first.waitExit(5000);
  }
  {
    Daemon restarted;
    ASSERT_TRUE(restarted.launch());
    auto figures = statusGet();
    EXPECT_EQ(figures["restored"], "2");
    EXPECT_EQ(figures["recovery"], "0");
    restarted.signal(SIGKILL);
    restarted.waitExit(5000);
  }
  Daemon recovered;
  ASSERT_TRUE(recovered.launch({"1"}));
  auto figures = statusGet();
  EXPECT_EQ(figures["recovery"], "1");
  EXPECT_EQ(figures["restored"], "0");
  EXPECT_EQ(figures["wlan0.attached"], "1");
}

// Another user's requests: one without its own reply socket is refused by
// the sender rule; past its 32 kept connections, a silent one gives way
// (exactly one dropped), and, while all 32 have written and the daemon is
// busy, its 33rd with its request there is answered with the refusal reply.
TEST(DaemonStatus, AnotherUsersRefusalsAndDropsByTheirSequences) {
  Daemon daemon;
  ASSERT_EQ(chmod("/var/run", 01777), 0);  // here any user may make a reply socket
  ASSERT_TRUE(daemon.launch());
  OtherUser noSocket;
  const auto started = noSocket.run(12345, [] { return requestSend(requestText("77100", "kemi_wlan_ssid_get", "wlan0")); });
  if (started == OtherUser::Started::cannotSwitch) GTEST_SKIP() << "this sandbox cannot switch to another user";
  EXPECT_TRUE(eventually([] { return statusGet()["refused.sender"] == "1"; }, 2000));

  OtherUser holder;
  EXPECT_EQ(holder.run(12345, [] {
    for (int i = 0; i < 33; ++i)
      if (socketConnect() < 0) return false;
    return true;
  }), OtherUser::Started::ran);
  EXPECT_TRUE(eventually([] { return statusGet()["dropped.silent"] == "1"; }, 2000));
  sleepMs(200);
  EXPECT_EQ(statusGet()["dropped.silent"], "1");
  EXPECT_EQ(statusGet()["refused.limit"], "0");
  holder.release();

  // Kept and silent, then the daemon busy: the user's 32 write, then its
  // 33rd comes with its request there. Another user than the holder's, whose
  // closed connections the daemon may not have read yet on a busy machine.
  OtherUser writers;
  auto written = std::async(std::launch::async, [&] {
    return writers.run(12346, [] {
      std::vector<std::unique_ptr<ReplyListener>> replies;
      std::vector<int> kept;
      for (int i = 0; i <= 32; ++i) replies.push_back(std::make_unique<ReplyListener>("wlan0", std::to_string(77300 + i)));
      for (int i = 0; i < 32; ++i) kept.push_back(socketConnect());
      sleepMs(100);  // all accepted and kept
      { std::ofstream("/tmp/kept-77") << ""; }
      if (!eventually([] { return fileRead("/tmp/busy-77") == "busy"; }, 3000)) return false;
      for (int i = 0; i < 32; ++i) {
        const std::string request = requestText(std::to_string(77300 + i), "kemi_wlan_interface_up_set", "wlan0");
        if (kept[i] < 0 || send(kept[i], request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
          return false;
        close(kept[i]);
      }
      if (!requestSend(requestText("77332", "kemi_wlan_interface_up_set", "wlan0"))) return false;
      { std::ofstream("/tmp/written-77") << ""; }  // the 33rd is in the backlog: the daemon may go on
      // Exactly the refusal reply for the 33rd, the last to come; the 32
      // kept ones answered.
      int answers = 0;
      for (int i = 0; i < 32; ++i)
        answers += replies[i]->receive(3000) == "kemi_wlan_interface_up_set\nwlan0\nQRV_SUCCESS\nNO_PARSING" ? 1 : 0;
      return answers == 32 &&
             replies[32]->receive(3000) == "kemi_wlan_interface_up_set\nwlan0\nQRV_FAILURE\nNO_PARSING";
    });
  });
  ASSERT_TRUE(eventually([] { return access("/tmp/kept-77", F_OK) == 0; }, 3000));
  // Busy until all of them are written, however long that takes here.
  ASSERT_TRUE(requestSend(requestText("77200", "kemi_wlan_slow_operation", "wlan1", "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC",
                                      "false", objectText({{"ms", "10000"}, {"until", "/tmp/written-77"}}))));
  ASSERT_TRUE(daemon.waitOutput("sim: slow operation waits for /tmp/written-77"));
  { std::ofstream("/tmp/busy-77") << "busy"; }
  EXPECT_EQ(written.get(), OtherUser::Started::ran) << daemon.output().substr(0, 3000);
  EXPECT_EQ(statusGet()["refused.limit"], "1");
}

// A radio whose service refuses its ATTACH is not attached, whatever handle
// the vendor left in its row; the reason is shown.
TEST(DaemonStatus, AFailedAttachIsNotShownAttached) {
  CtrlPeer hostapd;
  ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan2", {"--attach-reply", "FAIL\\n"}));
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_interface_connect", "wlan2"), "wlan2"),
            "kemi_wlan_interface_connect\nwlan2\nQRV_FAILURE\nNO_PARSING");
  auto figures = statusGet();
  EXPECT_EQ(figures["wlan2.attached"], "0");
  EXPECT_EQ(figures["wlan2.attaches"], "0");
  EXPECT_EQ(figures["wlan2.last_attach_error"], "ATTACH not answered OK");
}

// Attached and up are two figures: a radio connected but never marked up is
// attached 1 and up 0, then up 1 once marked.
TEST(DaemonStatus, AttachedButNotUpShowsBoth) {
  CtrlPeer hostapd;
  ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan3"));
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_interface_connect", "wlan3"), "wlan3"),
            "kemi_wlan_interface_connect\nwlan3\nQRV_SUCCESS\nNO_PARSING");
  auto figures = statusGet();
  EXPECT_EQ(figures["wlan3.attached"], "1");
  EXPECT_EQ(figures["wlan3.up"], "0");
  EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_interface_up_set", "wlan3"), "wlan3"),
            "kemi_wlan_interface_up_set\nwlan3\nQRV_SUCCESS\nNO_PARSING");
  figures = statusGet();
  EXPECT_EQ(figures["wlan3.attached"], "1");
  EXPECT_EQ(figures["wlan3.up"], "1");
}

// The README's table of names and the names the daemon prints are one set.
TEST(DaemonStatus, NamesAreTheReadmes) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  std::set<std::string> printed;
  for (const auto& figure : statusGet()) printed.insert(figure.first);
  std::set<std::string> documented;
  std::istringstream readme(fileRead(KEMI_SOURCE_DIR "/README.md"));
  bool inTable = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("### The daemon's status", 0) == 0) inTable = true;
    else if (inTable && line.rfind("#", 0) == 0) break;
    if (!inTable || line.rfind("| `", 0) != 0) continue;
    const std::string name = line.substr(3, line.find('`', 3) - 3);
    if (name.rfind("wlanN.", 0) == 0)
      for (int i = 0; i < 6; ++i) documented.insert("wlan" + std::to_string(i) + name.substr(5));
    else
      documented.insert(name);
  }
  EXPECT_EQ(printed, documented);
}

// The status is the daemon's: the vendor never sees its name, in the
// daemon, through the CLI, the status function or a raw client's wait.
TEST(DaemonStatus, TheVendorNeverSeesTheRequest) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  statusGet();
  // A raw client's own wait: the text is kept for it, and the call is 0.
  const std::string pid = ownPid();
  ASSERT_EQ(kemi_wlan_command_ended_socket_create(pid.c_str(), "wlan3"), 0);
  ASSERT_TRUE(requestSend(requestText(pid, STATUS, "wlan3", "BUFFER_OBJECT_OUTPUT_GET_FUNC")));
  EXPECT_EQ(kemi_wlan_command_ended_socket_wait(STATUS, "wlan3", nullptr), 0);
  EXPECT_EQ(std::string(statusReplyText()).rfind("version=", 0), 0u);
  EXPECT_EQ(kemi_sim_status_seen(), 0);

  Process cli;
  ASSERT_TRUE(cli.start(cliPath(), {"status", "--json"}));
  EXPECT_EQ(WEXITSTATUS(cli.waitExit(5000)), 0);
  EXPECT_NE(cli.output().find("{\"version\": \""), std::string::npos) << cli.output();
  EXPECT_EQ(cli.output().find(SIM_TRAP_LINE), std::string::npos);
  // The trap is there: a name that only begins like it reaches the vendor.
  EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_daemon_stat", "wlan0")),
            "kemi_wlan_daemon_stat\nwlan0\nQRV_SUCCESS\nNO_PARSING");
  EXPECT_TRUE(daemon.waitOutput(SIM_TRAP_LINE));
  EXPECT_EQ(daemon.output().find(SIM_TRAP_LINE), daemon.output().rfind(SIM_TRAP_LINE));  // once, that one
  // So does a longer name that begins with it: only the name itself is the daemon's.
  EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_daemon_status_seen", "wlan0")),
            "kemi_wlan_daemon_status_seen\nwlan0\nQRV_SUCCESS\nNO_PARSING");
  EXPECT_TRUE(eventually([&] { return daemon.output().find(SIM_TRAP_LINE) != daemon.output().rfind(SIM_TRAP_LINE); }, 2000));
}

// A daemon that dies while the CLI awaits its status: status 3 with its
// line, within about a second.
TEST(DaemonStatus, CliStatusEndsWhenTheDaemonDies) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  ASSERT_TRUE(requestSend(requestText("4711", "kemi_wlan_slow_operation", "wlan1", "NON_BUFFER_OBJECT_OUTPUT_GET_FUNC",
                                      "false", objectText({{"ms", "5000"}}))));
  Process cli;
  ASSERT_TRUE(cli.start(cliPath(), {"status"}));
  sleepMs(300);
  daemon.signal(SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  const int status = cli.waitExit(5000);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count(), 2.0);
  EXPECT_NE(cli.output().find("kemi_wlan_cli: no status from kemi_wlan_daemon"), std::string::npos) << cli.output();
}

TEST(DaemonStatus, WithoutADaemon) {
  char text[64] = "x";
  testing::internal::CaptureStdout();
  EXPECT_EQ(kemi_wlan_daemon_status_get(text, sizeof(text)), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kemi_wlan_daemon_status_get; kemi_wlan_daemon is not running ==> Abort!\n");
  EXPECT_STREQ(text, "");
  // Too small a buffer: what fits, and -1.
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  testing::internal::CaptureStdout();
  EXPECT_EQ(kemi_wlan_daemon_status_get(text, sizeof(text)), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("does not fit in 64"), std::string::npos);
  EXPECT_EQ(std::string(text).size(), 63u);
  EXPECT_EQ(std::string(text).rfind("version=", 0), 0u);
}

}  // namespace
