// SPDX-License-Identifier: MIT
#include "daemon/instance_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kemi {

namespace {

// Guards against a second daemon with an fcntl write lock over the whole file, and lets other
// processes ask whether it is held. Such locks belong to the process, and closing any descriptor
// of the file drops them. Start and length stay zero, which covers the file to its end however it
// grows.
struct flock wholeFileWriteLock() {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return lock;
}

}  // namespace

bool instanceLockTake() {
  // Kept open, and so locked, for the process's life; not inherited.
  const int fd = open(INSTANCE_LOCK_PATH, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  struct flock lock = wholeFileWriteLock();
  // F_SETLK fails at once instead of waiting. The file is emptied only after the lock is won, so a
  // losing daemon leaves the holder's pid intact.
  if (fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0) {
    char pid[24];
    const int length = snprintf(pid, sizeof(pid), "%d\n", static_cast<int>(getpid()));
    if (ftruncate(fd, 0) == 0 && write(fd, pid, static_cast<size_t>(length)) == length) return true;
  }
  // Saved before F_GETLK and printf can change it.
  const int error = errno;
  struct flock holder = wholeFileWriteLock();
  // Either errno may mean a conflicting lock. If the holder has gone by now, F_GETLK answers
  // F_UNLCK and the general message is printed.
  if (fd >= 0 && (error == EAGAIN || error == EACCES) && fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK)
    printf("%s; kemi_wlan_daemon already runs (pid= %d), '%s' is locked ==> Abort!\n", "main",
           static_cast<int>(holder.l_pid), INSTANCE_LOCK_PATH);
  else
    printf("%s; cannot lock '%s'; errno= %d ('%s') ==> Abort!\n", "main", INSTANCE_LOCK_PATH, error, strerror(error));
  if (fd >= 0) close(fd);
  return false;
}

void instanceLockRemove() { unlink(INSTANCE_LOCK_PATH); }

// For processes other than the holder: F_GETLK does not report the caller's own lock, and the
// close below would release it.
bool instanceLockHeld() {
  const int fd = open(INSTANCE_LOCK_PATH, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock = wholeFileWriteLock();
  // A reader can take only a read lock: a write lock is the daemon's.
  const bool held = fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type == F_WRLCK;
  close(fd);
  return held;
}

}  // namespace kemi
