// SPDX-License-Identifier: MIT
// Service in turn: the users with a request there take turns, one command per
// user per round, each user's own in the order its connections came; and how
// much the users holding the most of some connections hold, counted exactly
// for any number of users.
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

// How often the uid that stands most often stands among count uids, which
// are sorted in place (0 when count is 0); no uid is preferred to another.
int uidsMostHeld(uid_t* uids, int count);
// How often uid stands among count sorted uids.
int uidsHeldBy(const uid_t* sorted, int count, uid_t uid);

}  // namespace kemi
