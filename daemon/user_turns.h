// SPDX-License-Identifier: MIT
// Service in turn: the users with a request there take turns, one command per
// user per round, each user's own in the order its connections came; and the
// user holding the most of some connections, counted exactly for any number
// of users.
#pragma once

#include <sys/types.h>

namespace kemi {

using Turn = unsigned long long;

// The turn of a connection when nothing else is kept: after every command
// taken so far.
Turn turnAfterAll();
// The turn of a new connection of uid: after the last one it keeps
// (lastKept, when keeps), and after the round in which its command was taken.
Turn turnNext(uid_t uid, bool keeps, Turn lastKept);
// The command of uid at turn was taken.
void turnTaken(uid_t uid, Turn turn);

// The uid that stands most often among count uids (sorted in place); false
// when count is 0.
bool uidMostFrequent(uid_t* uids, int count, uid_t& most);

}  // namespace kemi
