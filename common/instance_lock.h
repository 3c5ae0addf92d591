// SPDX-License-Identifier: MIT
// The daemon's instance lock and pid file. One daemon at a time: each holds a
// write lock on "/var/run/kemi_wlan_daemon.lock", a file only the daemon's
// user can open, so no other user can keep a daemon from starting. Its pid
// is in "/var/run/kemi_wlan_daemon.pid", written under a name of its own and
// renamed into place, write-locked for the daemon's life: clients ask that
// lock whether the daemon runs, and a lock another user holds on an older
// copy of the file holds nothing.
#pragma once

namespace kemi {

constexpr const char* INSTANCE_LOCK_PATH = "/var/run/kemi_wlan_daemon.pid";
constexpr const char* INSTANCE_EXCLUSION_PATH = "/var/run/kemi_wlan_daemon.lock";

// Takes the lock and writes this process's pid; false, after one line naming
// the holder, when another daemon holds it or the files cannot be made.
bool instanceLockTake();
// Removes the pid file, at a clean stop or a failed start; the lock ends with
// the process.
void instanceLockRemove();
// Whether a daemon holds the lock. Only the daemon's user can write the pid
// file, so no other user can fake it either way.
bool instanceLockHeld();
// Whether this process is the daemon that holds it.
bool instanceLockOwned();

}  // namespace kemi
