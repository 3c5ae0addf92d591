// SPDX-License-Identifier: MIT
// The daemon's instance lock: "/var/run/kemi_wlan_daemon.pid", write-locked
// for the daemon's life and holding its pid. It keeps a second daemon from
// taking the command socket over, and it is how clients know one runs.
#pragma once

namespace kemi {

constexpr const char* INSTANCE_LOCK_PATH = "/var/run/kemi_wlan_daemon.pid";

// Takes the lock and writes this process's pid; false, after one line naming
// the holder, when another process holds it or the file cannot be locked.
bool instanceLockTake();
// Removes the file at a clean stop; the lock ends with the process.
void instanceLockRemove();
// Whether a daemon holds the lock. Only a process that may write the file can
// take its write lock, so no other user can fake it either way.
bool instanceLockHeld();
// Whether this process is the daemon that holds it.
bool instanceLockOwned();

}  // namespace kemi
