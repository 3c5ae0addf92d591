// SPDX-License-Identifier: MIT
// The daemon's instance lock, as clients and the daemon itself read it. One
// daemon at a time holds a write lock on "/var/run/kemi_wlan_daemon.lock", a
// file only the daemon's user can open, and write-locks its pid file
// "/var/run/kemi_wlan_daemon.pid" for its life: clients ask that lock whether
// the daemon runs, and a lock another user holds on an older copy of the pid
// file holds nothing. Taking the lock is the daemon's (daemon/pid_file.h).
#pragma once

#include <fcntl.h>
#include <sys/types.h>

namespace kemi {

constexpr const char* INSTANCE_LOCK_PATH = "/var/run/kemi_wlan_daemon.pid";
constexpr const char* INSTANCE_EXCLUSION_PATH = "/var/run/kemi_wlan_daemon.lock";

// A write lock over the whole file.
inline struct flock instanceLockWholeFile() {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return lock;
}

// Whether a daemon holds the lock. Only the daemon's user can write the pid
// file, so no other user can fake it either way.
bool instanceLockHeld();
// Whether this process is the daemon that holds it.
bool instanceLockOwned();
// The pid of the process holding the lock, as this pid namespace sees it,
// when the pid file is a regular file of the daemon's user; 0 otherwise
// (no daemon, a holder outside this namespace, a file of anyone else's).
// Never the text of the file: a stale pid file names nothing.
pid_t instanceLockHolder();
// Marks this process as the holder, once it has taken the lock; a child it
// forks is not.
void instanceLockOwnedMark();

}  // namespace kemi
