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
  // A Shell sort (gaps 1, 4, 13, ...): at most about n^1.5 steps for any
  // input, in little code.
  int gap = 1;
  while (gap < count / 3) gap = 3 * gap + 1;
  for (; gap > 0; gap /= 3)
    for (int i = gap; i < count; ++i) {
      const uid_t uid = uids[i];
      int j = i;
      for (; j >= gap && uids[j - gap] > uid; j -= gap) uids[j] = uids[j - gap];
      uids[j] = uid;
    }
  int best = 0;
  for (int start = 0, end = 0; start < count; start = end) {
    while (end < count && uids[end] == uids[start]) ++end;
    best = std::max(best, end - start);
  }
  return best;
}

int uidsHeldBy(const uid_t* sorted, int count, uid_t uid) {
  // Where uid's run begins (past: where it ends), by halving.
  auto bound = [sorted, count, uid](bool past) {
    int low = 0;
    for (int high = count; low < high;) {
      const int middle = (low + high) / 2;
      if (sorted[middle] < uid || (past && sorted[middle] == uid))
        low = middle + 1;
      else
        high = middle;
    }
    return low;
  };
  return bound(true) - bound(false);
}

}  // namespace kemi
