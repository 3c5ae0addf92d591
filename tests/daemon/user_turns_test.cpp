// SPDX-License-Identifier: MIT
// How much the users holding the most of some connections hold: the counts
// the intake's caps decide by, against a plain count, for the shapes a flood
// gives (one user, many, in order, reversed) and for random ones.
#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/user_turns.h"

namespace {

int mostByCounting(const std::vector<uid_t>& uids) {
  int best = 0;
  for (const uid_t uid : uids) best = std::max(best, static_cast<int>(std::count(uids.begin(), uids.end(), uid)));
  return best;
}

void expectCounts(std::vector<uid_t> uids) {
  const std::vector<uid_t> given = uids;
  ASSERT_EQ(kemi::uidsMostHeld(uids.data(), static_cast<int>(uids.size())), mostByCounting(given));
  ASSERT_TRUE(std::is_sorted(uids.begin(), uids.end()));
  const int count = static_cast<int>(uids.size());
  for (const uid_t uid : {given.empty() ? 0u : given.front(), given.empty() ? 0u : given.back(), 7u, 0u, 4294967295u})
    ASSERT_EQ(kemi::uidsHeldBy(uids.data(), count, uid), std::count(given.begin(), given.end(), uid)) << uid;
}

TEST(UserCounts, AgreeWithAPlainCountWhateverTheOrder) {
  EXPECT_EQ(kemi::uidsMostHeld(nullptr, 0), 0);
  EXPECT_EQ(kemi::uidsHeldBy(nullptr, 0, 0), 0);
  for (const int size : {1, 2, 3, 4, 13, 14, 40, 41, 480, 512}) {
    std::vector<uid_t> same(size, 0), rising(size), falling(size), alternating(size);
    for (int i = 0; i < size; ++i) {
      rising[i] = static_cast<uid_t>(i / 3);
      falling[i] = static_cast<uid_t>(size - i);
      alternating[i] = i % 2 == 0 ? 4294967295u : 7u;
    }
    expectCounts(same);
    expectCounts(rising);
    expectCounts(falling);
    expectCounts(alternating);
  }
  std::mt19937 random(48);
  for (int round = 0; round < 200; ++round) {
    std::vector<uid_t> uids(random() % 513);
    const uid_t users = 1 + random() % 40;
    for (uid_t& uid : uids) uid = 1000 + random() % users;
    expectCounts(uids);
  }
}

}  // namespace
