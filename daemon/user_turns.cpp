// SPDX-License-Identifier: MIT
#include "daemon/user_turns.h"

#include <algorithm>

namespace kemi {

namespace {

// Users whose command was taken in the current round; more than this start
// a new round.
constexpr int ROUND_USERS_MAX = 512;

Turn roundNow = 0;
uid_t roundUsers[ROUND_USERS_MAX];
int roundUserCount = 0;

bool takenThisRound(uid_t uid) {
  for (int i = 0; i < roundUserCount; ++i)
    if (roundUsers[i] == uid) return true;
  return false;
}

}  // namespace

Turn turnAfterAll() { return roundNow + 1; }

Turn turnNext(uid_t uid, bool keeps, Turn lastKept) {
  const Turn turn = roundNow + (takenThisRound(uid) ? 1 : 0);
  return keeps && lastKept >= turn ? lastKept + 1 : turn;
}

void turnTaken(uid_t uid, Turn turn) {
  if (turn > roundNow) {
    roundNow = turn;
    roundUserCount = 0;
  }
  if (takenThisRound(uid)) return;
  if (roundUserCount == ROUND_USERS_MAX) {
    roundNow++;
    roundUserCount = 0;
  }
  roundUsers[roundUserCount++] = uid;
}

int uidsMostHeld(uid_t* uids, int count) {
  // A heap sort: n log n for any input, in less code than std::sort.
  std::make_heap(uids, uids + count);
  std::sort_heap(uids, uids + count);
  int best = 0;
  for (int start = 0, end = 0; start < count; start = end) {
    while (end < count && uids[end] == uids[start]) ++end;
    best = std::max(best, end - start);
  }
  return best;
}

int uidsHeldBy(const uid_t* sorted, int count, uid_t uid) {
  const auto range = std::equal_range(sorted, sorted + count, uid);
  return static_cast<int>(range.second - range.first);
}

}  // namespace kemi
