// SPDX-License-Identifier: MIT
// The limit on lines that refused and failed requests print: ten a second for
// each kind and each sender, a hundred for all of them together, then one
// line that counts what was left out.
#include <time.h>

#include <gtest/gtest.h>

#include "base/log_limit.h"
#include "tests/support/capture.h"
#include "tests/support/process.h"

using namespace kemitest;
using kemi::LogKind;
using kemi::logAllowed;

namespace {

time_t coarseSecond() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now.tv_sec;
}

// Waits for the start of a second, so that a case runs within one.
void secondStartAwait() {
  const time_t second = coarseSecond();
  while (coarseSecond() == second) sleepMs(5);
}

TEST(LogLimit, TenLinesASecondForEachKindAndSender) {
  secondStartAwait();
  const std::string out = printed([] {
    int allowed = 0;
    for (int i = 0; i < 25; ++i) allowed += logAllowed(LogKind::readRange, 1000) ? 1 : 0;
    EXPECT_EQ(allowed, 10);
    // Neither another kind nor another sender is hidden by the flood.
    EXPECT_TRUE(logAllowed(LogKind::senderRefused, 1000));
    EXPECT_TRUE(logAllowed(LogKind::readRange, 1001));
    EXPECT_TRUE(logAllowed(LogKind::readRange, 0));
  });
  EXPECT_EQ(out, "");

  // The next second: the count line first, then lines again.
  secondStartAwait();
  const std::string next = printed([] {
    EXPECT_TRUE(logAllowed(LogKind::readRange, 1000));
    EXPECT_TRUE(logAllowed(LogKind::readRange, 1001));
  });
  EXPECT_EQ(next, "kemiDaemonStart; lines left out; kind= 'read out of range', uid= 1000, count= 15 ==> cont...\n");
}

TEST(LogLimit, CountLineNamesTheFunctionWhoseLinesItLeftOut) {
  secondStartAwait();
  const std::string out = printed([] {
    for (int i = 0; i < 12; ++i) logAllowed(LogKind::replyConnect, 7);
    secondStartAwait();
    logAllowed(LogKind::replyConnect, 7);
  });
  EXPECT_EQ(out, "kemi_wlan_command_ended_msg_send; lines left out; kind= 'reply connect() fail', uid= 7, count= 2 "
                 "==> cont...\n");
}

// More senders than the windows hold: the quietest window makes room, and
// what it left out is still counted, in its own count line, when it goes.
TEST(LogLimit, LeftOutLinesAreCountedWhenTheirWindowMakesRoom) {
  secondStartAwait();
  const std::string out = printed([] {
    for (int i = 0; i < 13; ++i) logAllowed(LogKind::fieldCaps, 5000);  // 3 left out
    secondStartAwait();  // its window is now the quietest
    for (uid_t sender = 6000; sender < 6040; ++sender) logAllowed(LogKind::fieldCaps, sender);
  });
  EXPECT_NE(out.find("kemiDaemonStart; lines left out; kind= 'fields over their caps', uid= 5000, count= 3 ==> cont...\n"),
            std::string::npos)
      << out;
}

// Any number of senders together print at most the total a second, count
// lines included; the next second starts with one line counting the rest.
TEST(LogLimit, AllSendersTogetherPrintAtMostTheTotal) {
  secondStartAwait();
  int allowed = 0;
  const std::string out = printed([&] {
    for (uid_t sender = 20000; sender < 21500; ++sender)
      for (int i = 0; i < 3; ++i) allowed += logAllowed(LogKind::senderRefused, sender) ? 1 : 0;
  });
  EXPECT_EQ(allowed, 100);
  EXPECT_EQ(out, "");
  secondStartAwait();
  const std::string next = printed([] { EXPECT_TRUE(logAllowed(LogKind::senderRefused, 30000)); });
  EXPECT_EQ(next, "kemiDaemonStart; lines left out; kind= 'all senders', count= 4400 ==> cont...\n");
}

// A sender's count line that finds the total of its second full is not lost:
// it joins the next second's all-senders line, which opens that second and
// counts in its total.
TEST(LogLimit, ACountLineOverTheTotalJoinsTheNextAllSendersLine) {
  secondStartAwait();
  const std::string out = printed([] {
    for (int i = 0; i < 12; ++i) logAllowed(LogKind::readRange, 1000);  // 10 lines, 2 left out
    secondStartAwait();
    for (uid_t sender = 2000; sender < 2010; ++sender)
      for (int i = 0; i < 10; ++i) EXPECT_TRUE(logAllowed(LogKind::readRange, sender));  // the total
    // 1000's window starts again: its count line (2) and its line find no room.
    EXPECT_FALSE(logAllowed(LogKind::readRange, 1000));
  });
  EXPECT_EQ(out, "");
  secondStartAwait();
  int allowed = 0;
  const std::string next = printed([&] {
    for (uid_t sender = 3000; sender < 3020; ++sender)
      for (int i = 0; i < 10; ++i) allowed += logAllowed(LogKind::senderRefused, sender) ? 1 : 0;
  });
  EXPECT_EQ(next, "kemiDaemonStart; lines left out; kind= 'all senders', count= 3 ==> cont...\n");
  EXPECT_EQ(allowed, 99);  // the all-senders line is one of the second's hundred
}

}  // namespace
