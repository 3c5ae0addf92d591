// SPDX-License-Identifier: MIT
// Taking the instance lock and writing the pid file, at start; removing the
// pid file at a clean stop or a failed start; the daemon's files written
// under a name of their own and renamed into place.
#pragma once

#include <sys/types.h>

namespace kemi {

// Takes the lock and writes this process's pid; false, after one line naming
// the holder, when another daemon holds it or the files cannot be made.
bool instanceLockTake();
// Removes the pid file; the lock ends with the process.
void instanceLockRemove();

// Makes a new file (mode) for path to be renamed to, under a name no other
// user can guess, tried again while one is taken; its descriptor, or -1.
int temporaryFileOpen(const char* path, char (&temporary)[64], mode_t mode);

}  // namespace kemi
