// SPDX-License-Identifier: MIT
// Radio connect and reset in this process, against the simulated peers.
#include "radio/radio_connect.h"

#include <gtest/gtest.h>

#include "common/radio_table.h"
#include "daemon/notifications.h"
#include "kemi_wlan_sim.h"
#include "tests/support/capture.h"
#include "tests/support/process.h"

using kemitest::CtrlPeer;
using kemitest::printed;

namespace {

// Runs fdHostapdSet and fdHostapdReset in the test process and checks three things after each
// call: the return value, the exact text on standard output and the fields of the global
// radioInterface row. A CtrlPeer child plays hostapd or wpa_supplicant on a real control socket,
// and the kemi_sim_ switches make the vendor library trace, fail or drop calls. The number after
// wlan picks the row. A row that is already connected returns 0 before any vendor call, so the
// fault cases need one that is not.
class RadioConnect : public ::testing::Test {
 protected:
  // Runs also when an ASSERT leaves the test body early, so a trace or a failing operation cannot
  // leak into the next test of the same process.
  void TearDown() override { kemi_sim_controls_reset(); }
};

TEST_F(RadioConnect, ApWhenTheHostapdSocketExistsWithTracedVendorCalls) {
  CtrlPeer hostapd;
  ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan0"));
  // With the trace on, the output also proves the order of the vendor calls: interface set first,
  // then socket get.
  kemi_sim_trace_set(1);
  // Starts at a value the checks never expect, so the 0 below must come from the call.
  int result = -9;
  const std::string out = printed([&] { result = fdHostapdSet("wlan0"); });
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(radioInterface[0].operationMode, "AP");
  EXPECT_STREQ(radioInterface[0].ctrlPath, "/var/run/hostapd/wlan0");
  ASSERT_NE(radioInterface[0].wpaSocket, nullptr);
  EXPECT_NE(radioInterface[0].fd, -1);
  // Connecting opens the control socket but does not mark the interface as up.
  EXPECT_EQ(radioInterface[0].isInterfaceUp, 0);
  // The descriptor number is known only after the connect, so the expected text is built from the
  // row itself.
  EXPECT_EQ(out, "sim: trace_in name= 'kemi_wlan_hostapd_interface_set' ifname= 'wlan0'\n"
                 "sim: trace_out name= 'kemi_wlan_hostapd_interface_set' ifname= 'wlan0' result= 0\n"
                 "sim: trace_in name= 'kemi_wlan_hostapd_socket_get' ifname= 'wlan0'\n"
                 "sim: trace_out name= 'kemi_wlan_hostapd_socket_get' ifname= 'wlan0' result= 0\n"
                 "fdHostapdSet; radioInterface[0].fd= " +
                     std::to_string(radioInterface[0].fd) + "\n");
  // The peer is another process and writes to its own log, so this polls for the line.
  EXPECT_TRUE(hostapd.waitOutput("ctrl_peer: received 'ATTACH'"));

  // Connected already: 0 and nothing printed.
  EXPECT_EQ(printed([&] { result = fdHostapdSet("wlan0"); }), "");
  EXPECT_EQ(result, 0);
}

TEST_F(RadioConnect, StaWhenOnlyTheSupplicantSocketExists) {
  CtrlPeer supplicant;
  ASSERT_TRUE(supplicant.launch("/var/run/wpa_supplicant/wlan1"));
  int result = -9;
  const std::string out = printed([&] { result = fdHostapdSet("wlan1"); });
  EXPECT_EQ(result, 0);
  // rfind with position 0 is a prefix test. The text after this first line is left open.
  EXPECT_EQ(out.rfind("fdHostapdSet; Radio 'wlan1' exists - STA Mode\n", 0), 0u) << out;
  EXPECT_STREQ(radioInterface[1].operationMode, "STA");
  EXPECT_STREQ(radioInterface[1].ctrlPath, "/var/run/wpa_supplicant/wlan1");
}

TEST_F(RadioConnect, UnknownOrAbsentRadios) {
  int result = 0;
  // eth0 maps to no row and is refused silently, while wlan2 has a row but no control socket and
  // gets a message. Both return -1.
  EXPECT_EQ(printed([&] { result = fdHostapdSet("eth0"); }), "");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(printed([&] { result = fdHostapdSet("wlan2"); }),
            "fdHostapdSet; radio interface 'wlan2' not present ==> Continue\n");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(printed([&] { result = fdHostapdReset("eth0"); }),
            "fdHostapdReset Entry; ifname= 'eth0', idx= -1\n"
            "fdHostapdReset; interfaceIndexGet (ifname= 'eth0') returned error ==> Abort!\n");
  EXPECT_EQ(result, -1);
  // Without an open wpaSocket the reset has nothing to undo and returns 0, so resetting a radio
  // that is down is no error.
  EXPECT_EQ(printed([&] { result = fdHostapdReset("wlan2"); }),
            "fdHostapdReset Entry; ifname= 'wlan2', idx= 2\n"
            "fdHostapdReset; wpaSocket for 'wlan2' already down (radioInterface[2].fd= -1) ==> return\n");
  EXPECT_EQ(result, 0);
}

TEST_F(RadioConnect, FailingVendorResetStillLeavesModeAndPathNone) {
  CtrlPeer hostapd;
  ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan3"));
  ASSERT_EQ(printed([] { fdHostapdSet("wlan3"); }).empty(), false);
  // Set by hand because the connect leaves it 0. Only then can the test show that a failed reset
  // keeps the flag and a good one clears it.
  radioInterface[3].isInterfaceUp = 1;
  // Failing operation 176 makes kemi_wlan_hostapd_interface_reset report an error.
  kemi_sim_op_fail(176, 1);
  int result = 0;
  EXPECT_EQ(printed([&] { result = fdHostapdReset("wlan3"); }),
            "fdHostapdReset Entry; ifname= 'wlan3', idx= 3\n"
            "fdHostapdReset; kemi_wlan_hostapd_interface_reset ERROR (ifname= 'wlan3')\n");
  EXPECT_EQ(result, -1);
  // Mode and path go to NONE even though the vendor call failed, but the socket, the descriptor
  // and the up flag stay, which is what lets a later reset try again.
  EXPECT_STREQ(radioInterface[3].operationMode, "NONE");
  EXPECT_STREQ(radioInterface[3].ctrlPath, "NONE");
  EXPECT_NE(radioInterface[3].wpaSocket, nullptr);
  EXPECT_NE(radioInterface[3].fd, -1);
  EXPECT_EQ(radioInterface[3].isInterfaceUp, 1);

  // The retry is not stopped by the NONE mode: the wpaSocket is still set, so the reset runs
  // through and clears the rest.
  kemi_sim_op_fail(176, 0);
  EXPECT_EQ(printed([&] { result = fdHostapdReset("wlan3"); }), "fdHostapdReset Entry; ifname= 'wlan3', idx= 3\n");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(radioInterface[3].wpaSocket, nullptr);
  EXPECT_EQ(radioInterface[3].fd, -1);
  EXPECT_EQ(radioInterface[3].isInterfaceUp, 0);
}

TEST_F(RadioConnect, RowLeftInApByAFailedConnectTriesTheVendorAgain) {
  {
    CtrlPeer refusing;
    // The peer accepts the connection but answers ATTACH with FAIL, so the open succeeds and only
    // the attach step fails.
    ASSERT_TRUE(refusing.launch("/var/run/hostapd/wlan4", {"--attach-reply", "FAIL\n"}));
    int result = 0;
    const std::string out = printed([&] { result = fdHostapdSet("wlan4"); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, "fdHostapdSet; ERROR: wpa_ctrl_attach for 'wlan4' failed!\n");
    EXPECT_NE(radioInterface[4].wpaSocket, nullptr);  // half-connected
    EXPECT_EQ(radioInterface[4].fd, -1);
  }
  // The socket file is gone, but the row still says AP.
  int result = 0;
  // A fresh row without a socket, such as wlan2 above, stops at "not present". This row gets past
  // that check and fails at the vendor's socket get, which also clears the wpaSocket left by the
  // first try.
  const std::string out = printed([&] { result = fdHostapdSet("wlan4"); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(out, "fdHostapdSet; ERROR: kemi_wlan_hostapd_socket_get on 'wlan4' failed!\n");
  EXPECT_EQ(radioInterface[4].wpaSocket, nullptr);
}

TEST_F(RadioConnect, VirtualInterfaceUsesItsRowButProbesItsFullName) {
  CtrlPeer hostapd;
  ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan5.1"));
  int result = -9;
  const std::string out = printed([&] { result = fdHostapdSet("wlan5.1"); });
  EXPECT_EQ(result, 0) << out;
  // The row comes from the 5 in wlan5.1, but the path keeps the suffix, so wlan5 alone would not
  // find this socket.
  EXPECT_STREQ(radioInterface[5].ctrlPath, "/var/run/hostapd/wlan5.1");
  EXPECT_NE(out.find("fdHostapdSet; radioInterface[5].fd= "), std::string::npos);
}

// One way to break the connect, with the exact output it must give. The arrange lambdas capture
// nothing, so they convert to plain function pointers.
struct VendorFault {
  const char* what;
  void (*arrange)();
  const char* lines;
};
TEST_F(RadioConnect, VendorFaultsOfTheConnectSequence) {
  CtrlPeer hostapd;
  ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan0"));
  // The first three stop at the interface set, the last one step later at the socket get. Vendor 6
  // and the dropped operations add a FATAL ERROR line, vendor 0 does not.
  const VendorFault faults[] = {
      {"vendor 0", [] { kemi_sim_vendor_set("wlan0", 0); },
       "fdHostapdSet; kemi_wlan_hostapd_interface_set ERROR (ifname= 'wlan0')\n"},
      {"vendor 6", [] { kemi_sim_vendor_set("wlan0", 6); },
       "FATAL ERROR in KEMI WLAN (kemi_wlan_daemon, 83)\n"
       "fdHostapdSet; kemi_wlan_hostapd_interface_set ERROR (ifname= 'wlan0')\n"},
      {"no interface set", [] { kemi_sim_op_drop(175); },
       "FATAL ERROR in KEMI WLAN (kemi_wlan_daemon, 83)\n"
       "fdHostapdSet; kemi_wlan_hostapd_interface_set ERROR (ifname= 'wlan0')\n"},
      {"no socket get", [] { kemi_sim_op_drop(179); },
       "FATAL ERROR in KEMI WLAN (kemi_wlan_daemon, 60)\n"
       "fdHostapdSet; ERROR: kemi_wlan_hostapd_socket_get on 'wlan0' failed!\n"},
  };
  for (const auto& f : faults) {
    f.arrange();
    int result = 0;
    EXPECT_EQ(printed([&] { result = fdHostapdSet("wlan0"); }), f.lines) << f.what;
    EXPECT_EQ(result, -1) << f.what;
    // Without this the faults would pile up: with vendor 0 still set, the last case would fail at
    // the interface set and never reach the socket get.
    kemi_sim_controls_reset();
  }
}

// The work routines check the signal they are handed.
TEST_F(RadioConnect, NotificationWithTheWrongSignal) {
  // The expected text takes the signal numbers from the macros because their values differ between
  // architectures.
  EXPECT_EQ(printed([] { hostapdDownNotification(SIGUSR1); }),
            "hostapdDownNotification; ERROR: signum= " + std::to_string(SIGUSR1) +
                " (should be SIGUSR2= " + std::to_string(SIGUSR2) + ")\n");
  // The peer makes a connect possible, so the fd staying -1 shows that the signal check stopped
  // the routine. SIGUSR2 is right for the down routine but wrong for the up one.
  CtrlPeer hostapd;
  ASSERT_TRUE(hostapd.launch("/var/run/hostapd/wlan0"));
  EXPECT_EQ(printed([] { hostapdUpNotification(SIGUSR2); }), "");
  EXPECT_EQ(radioInterface[0].fd, -1);
}

}  // namespace
