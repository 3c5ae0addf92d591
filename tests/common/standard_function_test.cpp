// SPDX-License-Identifier: MIT
// The dispatch of one vendor function: lookup, row search and call forms.
#include "common/standard_function.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "help_objlist_sim.h"
#include "kemi_wlan_channel.h"
#include "kemi_wlan_sim.h"

namespace {

// Drives the dispatcher by function name and code, and uses a probe in the simulated vendor to see
// what reached the function. The code decides whether the caller's buffer is cleared, passed on as
// it is, or kept away from the function. The probe is reset before each test and the simulator's
// controls after it, so a vendor or table changed by one test does not leak into the next.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    kemi_sim_probe_reset();
    obj = help_objCreate();
  }
  void TearDown() override {
    help_objFree(obj);
    kemi_sim_controls_reset();
  }
  // The interface is fixed to wlan0, which is why the vendor tests change wlan0. Output is
  // captured on each call, even when the caller passes no string for it.
  int call(const char* name, char* buffer, uint32_t code, std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    const int r = kemi_wlan_standard_function(name, "wlan0", obj, buffer, code);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = printed;
    return r;
  }
  HelpObjList* obj = nullptr;
};

TEST_F(Dispatch, Code254ClearsTheWholeBufferBeforeTheCall) {
  // Filled with 'o' so that each zero found later must have been written during the call.
  std::vector<char> buffer(HOSTAPD_TO_KEMI_MSG_LENGTH, 'o');
  EXPECT_EQ(call("kemi_wlan_test_probe", buffer.data(), 254), 0);
  const KemiSimProbeCall* p = kemi_sim_probe_last();
  EXPECT_EQ(p->code, 254u);
  EXPECT_TRUE(p->hadBuffer);
  EXPECT_TRUE(p->bufferCleared);
  for (char c : buffer) ASSERT_EQ(c, '\0');
}

TEST_F(Dispatch, Code253ClearsOnlyTheShortBuffer) {
  // Twice the length that gets cleared: index 127 is the last zeroed byte, 128 the first one left
  // alone.
  std::vector<char> buffer(256, 'o');
  EXPECT_EQ(call("kemi_wlan_test_probe", buffer.data(), 253), 0);
  EXPECT_TRUE(kemi_sim_probe_last()->bufferCleared);
  EXPECT_EQ(buffer[127], '\0');
  EXPECT_EQ(buffer[128], 'o');
}

TEST_F(Dispatch, Code255HandsTheTextOverUnchanged) {
  char buffer[64] = "ssid=home";
  EXPECT_EQ(call("kemi_wlan_test_probe", buffer, 255), 0);
  EXPECT_EQ(kemi_sim_probe_last()->code, 255u);
  EXPECT_STREQ(kemi_sim_probe_last()->bufferStart, "ssid=home");
  // The text also has to end up in the caller's object, not just in the probe's record.
  EXPECT_STREQ(help_objValueGet(obj, "parsed"), "ssid=home");
}

TEST_F(Dispatch, PlainCodesNeverSeeTheBuffer) {
  char buffer[64] = "old";
  for (uint32_t code : {252u, 0u, 7u}) {
    EXPECT_EQ(call("kemi_wlan_test_probe", buffer, code), 0);
    EXPECT_EQ(kemi_sim_probe_last()->code, code);
    EXPECT_FALSE(kemi_sim_probe_last()->hadBuffer);
  }
  EXPECT_STREQ(buffer, "old");
}

TEST_F(Dispatch, BufferKindWithoutBufferIsRefusedBeforeTheCall) {
  // The refusal comes with a message, and the probe's call count stays 0.
  for (uint32_t code : {253u, 254u, 255u}) {
    std::string out;
    EXPECT_EQ(call("kemi_wlan_test_probe", nullptr, code, &out), -1);
    EXPECT_EQ(out, "kemi_wlan_standard_function; funcName ('kemi_wlan_test_probe') with buf==NULL ==> Abort!\n");
  }
  EXPECT_EQ(kemi_sim_probe_last()->calls, 0);
}

TEST_F(Dispatch, ResultOfTheFunctionIsTheResult) {
  help_objValueSet(obj, "result", "7");
  EXPECT_EQ(call("kemi_wlan_test_probe", nullptr, 0), 7);
}

TEST_F(Dispatch, RowSearch) {
  std::string out;
  // An unknown name fails silently, unlike the missing buffer above.
  EXPECT_EQ(call("no_such_function", nullptr, 0, &out), -1);
  EXPECT_EQ(out, "");
  // The empty name matches the first row: kemi_wlan_ssid_set, which needs an ssid.
  help_objValueSet(obj, "ssid", "first");
  EXPECT_EQ(call("", nullptr, 0), 0);
  help_delObj(obj, 4, 2);
  // Reading "first" back shows that the empty name really ran the set function.
  EXPECT_EQ(call("kemi_wlan_ssid_get", nullptr, 252), 0);
  EXPECT_STREQ(help_objValueGet(obj, "ssid"), "first");
  // A name longer than any row never matches.
  EXPECT_EQ(call(std::string(100, 'k').c_str(), nullptr, 0, &out), -1);
}

TEST_F(Dispatch, VendorChecks) {
  std::string out;
  kemi_sim_vendor_set("wlan0", 0);
  EXPECT_EQ(call("kemi_wlan_test_probe", nullptr, 0, &out), -1);
  EXPECT_EQ(out, "");
  // An unsupported vendor and a missing ops record give the same message, while a null row gives
  // another. Each control is put back before the next is changed, so only one cause is active at a
  // time.
  kemi_sim_vendor_set("wlan0", 6);
  EXPECT_EQ(call("kemi_wlan_test_probe", nullptr, 0, &out), -1);
  EXPECT_EQ(out, "FATAL ERROR in KEMI WLAN (kemi_wlan_daemon, 146)\n");
  kemi_sim_vendor_set("wlan0", 1);
  kemi_sim_ops_record_set(0);
  EXPECT_EQ(call("kemi_wlan_test_probe", nullptr, 0, &out), -1);
  EXPECT_EQ(out, "FATAL ERROR in KEMI WLAN (kemi_wlan_daemon, 146)\n");
  kemi_sim_ops_record_set(1);
  kemi_sim_null_row_set(1);
  EXPECT_EQ(call("kemi_wlan_test_probe", nullptr, 0, &out), -1);
  EXPECT_EQ(out, "FATAL ERROR in KEMI WLAN (kemi_wlan_daemon, 150)\n");
  EXPECT_EQ(kemi_sim_probe_last()->calls, 0);
}

}  // namespace
