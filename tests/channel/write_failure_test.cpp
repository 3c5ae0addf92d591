// SPDX-License-Identifier: MIT
// The senders' write() fail lines: a peer that has gone between the connect
// and the write, played by a preloaded send() that fails with EPIPE.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/raw_client.h"

using namespace kemitest;

namespace {

const std::string PRELOAD = std::string("LD_PRELOAD=") + KEMI_SEND_FAULT_PATH;

TEST(WriteFailure, ReplySenderReportsItAndTheDaemonGoesOn) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch({}, {PRELOAD, "SEND_FAULT_PATH=/var/run/kemi_command_ended_socket_wlan0"}));
  ReplyListener listener("wlan0");
  ASSERT_TRUE(requestSend(requestText(ownPid(), "kemi_wlan_interface_up_set", "wlan0")));
  EXPECT_EQ(listener.receive(), "");  // connected, then nothing
  EXPECT_TRUE(daemon.waitOutput("kemi_wlan_command_ended_msg_send; write() fail; pid= '" + ownPid() +
                                "', funcName= 'kemi_wlan_interface_up_set', ifname= 'wlan0'; errno= 32 ('Broken pipe')\n"))
      << daemon.output();
  EXPECT_EQ(roundTrip(requestText(ownPid(), "kemi_wlan_interface_up_set", "wlan1"), "wlan1"),
            "kemi_wlan_interface_up_set\nwlan1\nQRV_SUCCESS\nNO_PARSING");
}

TEST(WriteFailure, RequestSenderReportsItAndTheCliSaysSo) {
  Daemon daemon;
  ASSERT_TRUE(daemon.launch());
  Process cli;
  ASSERT_TRUE(cli.start(cliPath(), {"kemi_wlan_ssid_get", "wlan0"},
                        {PRELOAD, "SEND_FAULT_PATH=/var/run/kemi_command_socket"}));
  const int status = cli.waitExit(5000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  const std::string out = cli.output();
  EXPECT_NE(out.find("kemi_wlan_function_perform; write() fail; pid= '"), std::string::npos) << out;
  EXPECT_NE(out.find("', funcName= 'kemi_wlan_ssid_get', ifname= 'wlan0', flagsString= "
                     "'OBJECT_OUTPUT_GET_FUNC'; errno= 32 ('Broken pipe')\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("kemi_wlan_cli: cannot send kemi_wlan_ssid_get to kemi_wlan_daemon"), std::string::npos) << out;
}

// A control peer that went away between the CLI's open and its request:
// the request fails, and so does the command (1).
TEST(WriteFailure, CtrlToAPeerGoneAfterTheOpenFails) {
  CtrlPeer hostapd;
  ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan1"));
  Process cli;
  ASSERT_TRUE(cli.start(cliPath(), {"ctrl", "wlan1", "PING", "--timeout", "5"},
                        {PRELOAD, "SEND_FAULT_PATH=/var/run/hostapd/wlan1"}));
  const int status = cli.waitExit(5000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(cli.output().find("kemi_wlan_cli: 'PING' to the control socket of wlan1 failed"), std::string::npos)
      << cli.output();
}

}  // namespace
