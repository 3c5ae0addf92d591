// SPDX-License-Identifier: MIT
// The public connect and up-set functions ask a second time for the daemon
// before they act in the calling process. This program links the module and
// answers the daemon check itself, one scripted answer a call.
#include <gtest/gtest.h>

#include <vector>

#include "kemi_wlan_radio.h"

namespace {
std::vector<int> answers;
std::size_t asked = 0;
}  // namespace

// Takes the place of the module's daemon check.
extern "C" __attribute__((visibility("default"))) int is_kemi_wlan_daemon_process_exist(void) { return asked < answers.size() ? answers[asked++] : 0; }

namespace {

struct Look {
  const char* what;
  std::vector<int> answers;
  int result;
  bool attached;
};

TEST(SecondLook, ADaemonThatCameUpMeanwhileOwnsTheRadio) {
  // No control socket here: an attach in this process fails.
  const Look looks[] = {
      {"no daemon either time: attach here, which fails", {0, 0}, -1, true},
      {"a daemon at the second look: the function runs here, no attach", {0, 1}, 0, false},
  };
  for (const auto& look : looks) {
    for (auto* function : {kemi_wlan_interface_up_set, kemi_wlan_interface_connect}) {
      answers = look.answers;
      asked = 0;
      testing::internal::CaptureStdout();
      EXPECT_EQ(function("wlan0", nullptr, 0), look.result) << look.what;
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(asked, 2u) << look.what;
      EXPECT_EQ(out.find("kemi_wlan_hostapd_event_attach Entry") != std::string::npos, look.attached) << look.what << out;
    }
  }
}

}  // namespace
