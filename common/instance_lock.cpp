// SPDX-License-Identifier: MIT
#include "common/instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kemi {

namespace {

struct flock wholeFileWriteLock() {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return lock;
}

// The process that holds the lock: it cannot see its own lock with F_GETLK,
// and must never close another descriptor of the file (that would drop it).
pid_t lockOwner = 0;

// The lock file as the last check found it held, kept open: while the same
// holder has it locked, one call answers the check.
struct Checked {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  pid_t holder = 0;
};
Checked checked;

// Whether fd's file is write-locked, and by whom (0 when the holder is
// outside this pid namespace).
struct Holder {
  bool held;
  pid_t pid;
};
Holder writeLockHolder(int fd) {
  struct flock lock = wholeFileWriteLock();
  // A reader can take only a read lock: a write lock is the daemon's.
  const bool held = fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type == F_WRLCK;
  return {held, held ? lock.l_pid : 0};
}

// Forgets the kept descriptor, closing it only while it is still the lock
// file's: the caller may have closed it and reused the number since.
void checkedForget() {
  struct stat file;
  if (fstat(checked.fd, &file) == 0 && file.st_dev == checked.dev && file.st_ino == checked.ino) close(checked.fd);
  checked = {};
}

// Opens path as a regular file of this user's without following a link or
// waiting on a FIFO; whatever else is there is replaced by a new file.
int ownFileOpen(const char* path, int flags, mode_t mode) {
  constexpr int SAFE = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(path, flags | O_CREAT | SAFE, mode);
  struct stat file;
  if (fd >= 0 && fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == geteuid()) return fd;
  if (fd >= 0) close(fd);
  if (fd < 0 && errno != ELOOP && errno != ENXIO && errno != EISDIR && errno != EACCES) return -1;
  unlink(path);
  return open(path, flags | O_CREAT | O_EXCL | SAFE, mode);
}

bool lockFailureReport(int fd, int error) {
  struct flock holder = wholeFileWriteLock();
  if (fd >= 0 && (error == EAGAIN || error == EACCES) && fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK)
    printf("%s; kemi_wlan_daemon already runs; pid= %d, lockFile= '%s' ==> Abort!\n", "main",
           static_cast<int>(holder.l_pid), INSTANCE_EXCLUSION_PATH);
  else
    printf("%s; cannot lock; lockFile= '%s'; errno= %d ('%s') ==> Abort!\n", "main", INSTANCE_EXCLUSION_PATH, error,
           strerror(error));
  if (fd >= 0) close(fd);
  return false;
}

// Writes the pid under a name of its own, locks it and renames it into place:
// a reader's lock on an older copy never stands in the way.
bool pidFileWrite() {
  char temporary[64];
  snprintf(temporary, sizeof(temporary), "%s.%d", INSTANCE_LOCK_PATH, static_cast<int>(getpid()));
  unlink(temporary);
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  char pid[24];
  const int length = snprintf(pid, sizeof(pid), "%d\n", static_cast<int>(getpid()));
  struct flock lock = wholeFileWriteLock();
  if (fd >= 0 && fchmod(fd, 0644) == 0 && write(fd, pid, static_cast<size_t>(length)) == length &&
      fcntl(fd, F_SETLK, &lock) == 0 && rename(temporary, INSTANCE_LOCK_PATH) == 0)
    return true;  // kept open, and so locked, for the process's life
  const int error = errno;
  if (fd >= 0) close(fd);
  unlink(temporary);
  printf("%s; cannot write; pidFile= '%s'; errno= %d ('%s') ==> Abort!\n", "main", INSTANCE_LOCK_PATH, error,
         strerror(error));
  return false;
}

}  // namespace

bool instanceLockTake() {
  // Kept open, and so locked, for the process's life; not inherited.
  const int fd = ownFileOpen(INSTANCE_EXCLUSION_PATH, O_RDWR, 0600);
  struct flock lock = wholeFileWriteLock();
  if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) return lockFailureReport(fd, errno);
  if (!pidFileWrite()) {
    close(fd);
    return false;
  }
  lockOwner = getpid();
  return true;
}

void instanceLockRemove() { unlink(INSTANCE_LOCK_PATH); }

bool instanceLockOwned() { return lockOwner != 0 && lockOwner == getpid(); }

bool instanceLockHeld() {
  if (instanceLockOwned()) return true;
  if (checked.fd >= 0) {
    const Holder holder = writeLockHolder(checked.fd);
    if (holder.held && holder.pid == checked.holder) return true;
    checkedForget();
  }
  // Never through a link, never waiting on a FIFO: a regular file only.
  const int fd = open(INSTANCE_LOCK_PATH, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat file;
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
    close(fd);
    return false;
  }
  const Holder holder = writeLockHolder(fd);
  if (holder.held) {
    checked = {fd, file.st_dev, file.st_ino, holder.pid};
    return true;
  }
  close(fd);
  return holder.held;
}

}  // namespace kemi
