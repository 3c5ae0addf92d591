// SPDX-License-Identifier: MIT
// Portability layer: thin wrappers over the C library and POSIX.
#include "os.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/time.h>

namespace {

// Clock of os_get_reltime: monotonic until its first failed read.
clockid_t relativeClock = CLOCK_MONOTONIC;

constexpr int OS_EXEC_MAX_ARGS = 30;  // program and 29 arguments

// Reads exactly length bytes (stdio's fread, on the descriptor itself: the
// daemon carries no stream functions it does not need).
bool wholeRead(int fd, void* buf, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = read(fd, static_cast<char*>(buf) + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" {

// Seconds and microseconds are slept separately because usleep may refuse a million or more. A
// signal can cut either sleep short, and the rest is not made up.
void os_sleep(os_time_t sec, os_time_t usec) {
  if (sec != 0) sleep(static_cast<unsigned>(sec));
  if (usec != 0) usleep(static_cast<useconds_t>(usec));
}

int os_get_time(struct os_timestamp* t) {
  struct timeval tv;
  const int result = gettimeofday(&tv, nullptr);
  t->sec = tv.tv_sec;
  t->usec = tv.tv_usec;
  return result;
}

// The clock choice is shared by the whole process, so after a fallback every later call reads the
// real-time clock, and its times cannot be compared with earlier monotonic ones.
int os_get_reltime(struct os_timestamp* t) {
  for (;;) {
    struct timespec ts;
    if (clock_gettime(relativeClock, &ts) == 0) {
      t->sec = ts.tv_sec;
      t->usec = ts.tv_nsec / 1000;
      return 0;
    }
    // The second clock failed as well, so there is nothing left to try.
    if (relativeClock == CLOCK_REALTIME) return -1;
    relativeClock = CLOCK_REALTIME;
  }
}

// Reads the fields as UTC, although mktime takes them as local time. Day 31 passes for every month
// and mktime carries it over, so 31 April becomes 1 May; second 60 allows for a leap second.
int os_mktime(int year, int month, int day, int hour, int min, int sec, os_time_t* t) {
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || min < 0 ||
      min > 59 || sec < 0 || sec > 60)
    return -1;

  struct tm tm;
  std::memset(&tm, 0, sizeof(tm));
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  const time_t local = mktime(&tm);

  // Offset of the local zone at that time.
  time_t offset = 0;
  // In a zone one hour ahead of UTC, 12:00 first becomes the time of 11:00 UTC. Its UTC parts,
  // read as local, lie 3600 s earlier, so offset is -3600 and subtracting it gives 12:00 UTC.
  // tm_isdst is 0 in both tm and utcParts, so daylight saving cancels out.
  struct tm localParts;
  struct tm utcParts;
  if (localtime_r(&local, &localParts) != nullptr && gmtime_r(&local, &utcParts) != nullptr) {
    const time_t t1 = mktime(&localParts);
    const time_t t2 = mktime(&utcParts);
    offset = t2 - t1;
  }
  *t = local - offset;
  return 0;
}

int os_gmtime(os_time_t t, struct os_calendar_time* tm) {
  const time_t value = t;
  struct tm parts;
  if (gmtime_r(&value, &parts) == nullptr) return -1;
  tm->sec = parts.tm_sec;
  tm->min = parts.tm_min;
  tm->hour = parts.tm_hour;
  tm->day = parts.tm_mday;
  tm->month = parts.tm_mon + 1;
  tm->year = parts.tm_year + 1900;
  return 0;
}

int os_daemonize(const char* pid_file) {
  if (daemon(0, 0) != 0) {
    perror("daemon");
    return -1;
  }
  if (pid_file != nullptr) {
    const int fd = open(pid_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) {
      char text[16];
      const int length = snprintf(text, sizeof(text), "%u\n", static_cast<unsigned>(getpid()));
      // As with a file that cannot be opened, nothing is reported.
      const bool written = write(fd, text, static_cast<size_t>(length)) == length;
      static_cast<void>(written);
      close(fd);
    }
  }
  return 0;
}

void os_daemonize_terminate(const char* pid_file) {
  if (pid_file != nullptr) unlink(pid_file);
}

int os_get_random(unsigned char* buf, size_t len) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    printf("Could not open /dev/urandom.\n");
    return -1;
  }
  const bool whole = wholeRead(fd, buf, len);
  close(fd);
  return whole ? 0 : -1;
}

long os_random(void) { return random(); }

// The caller frees the result, which is a new copy even for an absolute path. "." and ".." parts
// are kept as they are.
char* os_rel2abs_path(const char* rel_path) {
  if (rel_path == nullptr) return nullptr;
  if (rel_path[0] == '/') return strdup(rel_path);

  size_t size = 128;
  char* cwd = nullptr;
  // Tries buffers of 128, 256, 512 and 1024 bytes, growing only when getcwd says the path did not
  // fit.
  for (int attempt = 0;; ++attempt) {
    cwd = static_cast<char*>(std::malloc(size));
    if (cwd == nullptr) return nullptr;
    if (getcwd(cwd, size) != nullptr) break;
    // Saved first, because free may change errno.
    const int error = errno;
    std::free(cwd);
    if (error != ERANGE || attempt == 3) return nullptr;
    size *= 2;
  }
  cwd[size - 1] = '\0';
  const size_t cwdLength = std::strlen(cwd);
  const size_t pathLength = std::strlen(rel_path);
  // Two extra bytes for the slash and the terminator: "/tmp" and "a" need 4 + 1 + 2 = 7.
  char* result = static_cast<char*>(std::malloc(cwdLength + pathLength + 2));
  if (result != nullptr) {
    std::memcpy(result, cwd, cwdLength);
    result[cwdLength] = '/';
    std::memcpy(result + cwdLength + 1, rel_path, pathLength + 1);
  }
  std::free(cwd);
  return result;
}

int os_program_init(void) { return 0; }

void os_program_deinit(void) {}

int os_setenv(const char* name, const char* value, int overwrite) { return setenv(name, value, overwrite); }

int os_unsetenv(const char* name) { return unsetenv(name); }

char* os_readfile(const char* name, size_t* len) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  char* buf = nullptr;
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size >= 0) {
    *len = static_cast<size_t>(size);
    if (lseek(fd, 0, SEEK_SET) == 0) buf = static_cast<char*>(std::malloc(*len));
  }
  if (buf != nullptr && !wholeRead(fd, buf, *len)) {
    std::free(buf);
    buf = nullptr;
  }
  close(fd);
  return buf;
}

int os_file_exists(const char* fname) { return access(fname, F_OK) == 0 ? 1 : 0; }

int os_fdatasync(FILE* stream) {
  // fdatasync sees only what the kernel has, so the stream's own buffer must be written out first.
  if (fflush(stream) != 0) return -1;
  return fdatasync(fileno(stream));
}

void* os_zalloc(size_t size) { return std::calloc(1, size); }

// Returns the full length of src, so a result of siz or more means it was cut. With siz 4, "hello"
// is stored as "hel" and 5 is returned; with siz 0 nothing is written.
size_t os_strlcpy(char* dest, const char* src, size_t siz) {
  const char* s = src;
  size_t left = siz;
  if (left != 0) {
    while (--left != 0) {
      if ((*dest++ = *s++) == '\0') break;
    }
  }
  if (left == 0) {
    if (siz != 0) *dest = '\0';
    // Walks the rest of src only to count it, so src must be terminated even when it is cut.
    while (*s++ != '\0') {
    }
  }
  return static_cast<size_t>(s - src - 1);
}

// Returns the length the joined text would need. With siz 5, "ab" plus "cdef" becomes "abcd" and 6
// is returned.
size_t os_strlcat(char* dest, const char* src, size_t siz) {
  char* d = dest;
  const char* s = src;
  size_t n = siz;
  while (n-- != 0 && *d != '\0') d++;
  const size_t dlen = static_cast<size_t>(d - dest);
  n = siz - dlen;
  // No terminator within siz bytes: dest is left unchanged.
  if (n == 0) return dlen + std::strlen(s);
  while (*s != '\0') {
    // The last free byte is kept for the terminator; the rest of src is only counted.
    if (n != 1) {
      *d++ = *s;
      n--;
    }
    s++;
  }
  *d = '\0';
  return dlen + static_cast<size_t>(s - src);
}

int os_memcmp_const(const void* a, const void* b, size_t len) {
  const unsigned char* aa = static_cast<const unsigned char*>(a);
  const unsigned char* bb = static_cast<const unsigned char*>(b);
  unsigned char result = 0;
  // Gathers differences without stopping at the first, so the time does not show where the inputs
  // differ. The result is zero or nonzero and gives no order.
  for (size_t i = 0; i < len; i++) result |= static_cast<unsigned char>(aa[i] ^ bb[i]);
  return result;
}

int os_exec(const char* program, const char* arg, int wait_completion) {
  const pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return -1;
  }
  if (pid > 0) {
    if (wait_completion) {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    return 0;
  }

  // Child: split arg at spaces into at most 29 arguments.
  char* programCopy = strdup(program);
  char* argCopy = arg != nullptr ? strdup(arg) : nullptr;
  char* argv[OS_EXEC_MAX_ARGS + 1];
  int count = 0;
  argv[count++] = programCopy;
  char* pos = argCopy;
  while (pos != nullptr && count < OS_EXEC_MAX_ARGS) {
    while (*pos == ' ') pos++;
    if (*pos == '\0') break;
    argv[count++] = pos;
    pos = std::strchr(pos, ' ');
    if (pos != nullptr) *pos++ = '\0';
  }
  argv[count] = nullptr;
  execv(program, argv);
  perror("execv");
  std::free(programCopy);
  std::free(argCopy);
  _exit(0);
}

}  // extern "C"
