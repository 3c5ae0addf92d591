// SPDX-License-Identifier: MIT
// Taking the instance lock and writing the pid file, at start; removing the
// pid file at a clean stop or a failed start.
#pragma once

namespace kemi {

// Takes the lock and writes this process's pid; false, after one line naming
// the holder, when another daemon holds it or the files cannot be made.
bool instanceLockTake();
// Removes the pid file; the lock ends with the process.
void instanceLockRemove();

}  // namespace kemi
