// SPDX-License-Identifier: MIT
// The daemon's status: its figures after a known sequence, the names the
// README documents, and a reply the vendor never sees.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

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
