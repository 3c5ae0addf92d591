// SPDX-License-Identifier: MIT
// The portability layer, as tables where the cases share a shape.
#include "os.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "tests/support/process.h"

namespace {

// Tests the OS wrappers for strings, time, paths, processes, random data and files. String and
// calendar cases run from tables, the rest against the real system. Several tests change
// process-wide state such as TZ, the environment or the working directory, and put it back before
// other cases can depend on it. Work done by a detached process is observed through files that the
// test polls.
struct CopyCase {
  const char* dest;
  const char* src;
  size_t size;
  const char* expected;
  size_t result;
};

TEST(OsStrlcpy, TruncatesAndReturnsTheSourceLength) {
  // The result is the full source length, so a result not below size means the copy was cut. With
  // "abcdef", size 7 fits (6 < 7), while size 6 keeps five characters and the terminator.
  const CopyCase cases[] = {
      {"", "abcdef", 4, "abc", 6},
      {"", "abcdef", 7, "abcdef", 6},
      {"", "abcdef", 6, "abcde", 6},
      {"", "", 4, "", 0},
  };
  for (const auto& c : cases) {
    char buf[16] = "zzzzzzzzzzzzzzz";
    EXPECT_EQ(os_strlcpy(buf, c.src, c.size), c.result) << c.src << " " << c.size;
    EXPECT_STREQ(buf, c.expected);
  }
  // Size 0 leaves no room even for a terminator, so the destination must stay as it was.
  char untouched[4] = "xyz";
  EXPECT_EQ(os_strlcpy(untouched, "abcdef", 0), 6u);
  EXPECT_STREQ(untouched, "xyz");
}

TEST(OsStrlcat, AppendsWithinSizeAndReportsTheWantedLength) {
  // The result is the length that an unlimited append would give: 2 + 8 = 10 in the first row,
  // though only seven characters and the terminator fit in 8 bytes.
  const CopyCase cases[] = {
      {"ab", "cdefghij", 8, "abcdefg", 10},
      {"ab", "cd", 8, "abcd", 4},
      {"abcdefg", "x", 8, "abcdefg", 8},
      {"", "abc", 2, "a", 3},
  };
  for (const auto& c : cases) {
    char buf[16];
    strcpy(buf, c.dest);
    EXPECT_EQ(os_strlcat(buf, c.src, c.size), c.result) << c.dest << "+" << c.src;
    EXPECT_STREQ(buf, c.expected);
  }
  // There is no terminator within the four bytes, so the destination counts as full: its length is
  // taken as 4, the result is 12, and nothing is written.
  char full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(os_strlcat(full, "cdefghij", 4), 4u + 8u);
  EXPECT_EQ(std::memcmp(full, "abcd", 4), 0);
}

// Sets TZ for one scope. tzset() makes the C library take up the change; the destructor removes TZ
// instead of restoring an earlier value.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    unsetenv("TZ");
    tzset();
  }
};

TEST(OsMktime, FieldsReadAsUtcInEveryTimeZone) {
  // The zones cover summer time in both hemispheres and offsets that are not whole hours. In this
  // notation the sign is reversed: IST-5:30 lies east of UTC.
  for (const char* tz : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30", "NZST-12NZDT,M9.5.0,M4.1.0/3", "XXX+13:45"}) {
    TimeZone zone(tz);
    os_time_t t = 0;
    ASSERT_EQ(os_mktime(2000, 1, 1, 0, 0, 0, &t), 0) << tz;
    EXPECT_EQ(t, 946684800) << tz;
    ASSERT_EQ(os_mktime(2021, 7, 15, 12, 30, 0, &t), 0) << tz;  // summer time in the north
    EXPECT_EQ(t, 1626352200) << tz;
    ASSERT_EQ(os_mktime(2021, 1, 15, 12, 30, 0, &t), 0) << tz;  // summer time in the south
    EXPECT_EQ(t, 1610713800) << tz;
  }
}

TEST(OsMktime, OutOfRangeFieldsLeaveTheResultUntouched) {
  struct Fields {
    int y, mo, d, h, mi, s;
  };
  // Each row has exactly one field out of range, so a rejection can be traced to that field.
  const Fields bad[] = {{1969, 12, 31, 23, 59, 59}, {2000, 0, 1, 0, 0, 0},  {2000, 13, 1, 0, 0, 0},
                        {2000, 1, 0, 0, 0, 0},      {2000, 1, 32, 0, 0, 0}, {2000, 1, 1, 24, 0, 0},
                        {2000, 1, 1, -1, 0, 0},     {2000, 1, 1, 0, 60, 0}, {2000, 1, 1, 0, 0, 61}};
  for (const auto& f : bad) {
    os_time_t t = 42;
    EXPECT_EQ(os_mktime(f.y, f.mo, f.d, f.h, f.mi, f.s, &t), -1) << f.y << "-" << f.mo << "-" << f.d;
    EXPECT_EQ(t, 42);
  }
}

TEST(OsMktime, DayIsNotComparedWithTheMonthAndSecond60IsAccepted) {
  TimeZone zone("UTC0");
  os_time_t feb31 = 0, mar3 = 0, leapFeb31 = 0, leapMar2 = 0, sec60 = 0, next = 0;
  // Surplus days run on into March: 2001 has 28 days in February, so the 31st becomes March 3; in
  // the leap year 2000 it becomes March 2.
  ASSERT_EQ(os_mktime(2001, 2, 31, 0, 0, 0, &feb31), 0);
  ASSERT_EQ(os_mktime(2001, 3, 3, 0, 0, 0, &mar3), 0);
  EXPECT_EQ(feb31, mar3);
  ASSERT_EQ(os_mktime(2000, 2, 31, 0, 0, 0, &leapFeb31), 0);
  ASSERT_EQ(os_mktime(2000, 3, 2, 0, 0, 0, &leapMar2), 0);
  EXPECT_EQ(leapFeb31, leapMar2);
  ASSERT_EQ(os_mktime(2000, 1, 1, 0, 0, 60, &sec60), 0);
  ASSERT_EQ(os_mktime(2000, 1, 1, 0, 1, 0, &next), 0);
  EXPECT_EQ(sec60, next);
}

TEST(OsGmtime, SplitsIntoUtcFields) {
  os_calendar_time tm = {};
  ASSERT_EQ(os_gmtime(0, &tm), 0);
  EXPECT_EQ(tm.sec, 0);
  EXPECT_EQ(tm.min, 0);
  EXPECT_EQ(tm.hour, 0);
  EXPECT_EQ(tm.day, 1);
  // Months count from 1 and the year is given in full, unlike the C library's struct tm.
  EXPECT_EQ(tm.month, 1);
  EXPECT_EQ(tm.year, 1970);
  ASSERT_EQ(os_gmtime(1626352200, &tm), 0);
  EXPECT_EQ(tm.year, 2021);
  EXPECT_EQ(tm.month, 7);
  EXPECT_EQ(tm.day, 15);
  EXPECT_EQ(tm.hour, 12);
  EXPECT_EQ(tm.min, 30);
}

// Takes ownership of the returned string and frees it; a null result turns into "(none)" so that
// failures can be compared as text.
std::string absolute(const char* path) {
  char* p = os_rel2abs_path(path);
  std::string s = p != nullptr ? p : "(none)";
  free(p);
  return s;
}

TEST(OsRel2AbsPath, JoinsWithTheWorkingDirectory) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
  ASSERT_EQ(chdir("/tmp"), 0);
  EXPECT_EQ(absolute("x"), "/tmp/x");
  EXPECT_EQ(absolute("/abs"), "/abs");
  EXPECT_EQ(absolute(nullptr), "(none)");
  ASSERT_EQ(chdir("/"), 0);
  // The separator is added even when the directory is the root, hence two slashes.
  EXPECT_EQ(absolute("x"), "//x");

  // A working directory of 1024 characters or more does not fit.
  ASSERT_EQ(chdir("/tmp"), 0);
  std::string deep = "/tmp";
  // Goes down one short relative step at a time, so no call needs the long path. Each round adds
  // 61 characters to the initial 4, which ends the loop after 18 rounds at 1102.
  while (deep.size() < 1100) {
    const std::string part(60, 'd');
    ASSERT_EQ(mkdir(part.c_str(), 0755), 0);
    ASSERT_EQ(chdir(part.c_str()), 0);
    deep += "/" + part;
  }
  EXPECT_EQ(absolute("x"), "(none)");
  ASSERT_EQ(chdir(saved), 0);
}

// Runs the helper program, which writes its arguments to the file named in ARGS_PRINTER_OUT. The
// file is read as soon as os_exec returns, so the call has to wait for the child.
std::string execArgs(const char* arg) {
  const std::string out = "/tmp/args-" + std::to_string(std::rand());
  setenv("ARGS_PRINTER_OUT", out.c_str(), 1);
  EXPECT_EQ(os_exec(kemitest::argsPrinterPath().c_str(), arg, 1), 0);
  unsetenv("ARGS_PRINTER_OUT");
  return kemitest::fileRead(out);
}

TEST(OsExec, SplitsTheArgumentTextAtSpacesOnly) {
  EXPECT_EQ(execArgs("  a   b "), "[a]\n[b]\n");
  EXPECT_EQ(execArgs(""), "");
  // Tabs and quotes are ordinary characters, so the quoted text still splits at its space.
  EXPECT_EQ(execArgs("tab\there \"quoted words\""), "[tab\there]\n[\"quoted]\n[words\"]\n");
  std::string forty;
  std::string first29;
  for (int i = 1; i <= 40; ++i) {
    forty += "w" + std::to_string(i) + " ";
    // Only the first 29 words reach the program; the other eleven are dropped without an error.
    if (i <= 29) first29 += "[w" + std::to_string(i) + "]\n";
  }
  EXPECT_EQ(execArgs(forty.c_str()), first29);
}

TEST(OsExec, ProgramThatCannotStartStillGivesZero) {
  testing::internal::CaptureStderr();
  // The return value says nothing about a failed start; the only trace is the line on stderr.
  EXPECT_EQ(os_exec("/nonexistent/program", "a", 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "execv: No such file or directory\n");
}

TEST(OsRandomAndCompare, Basics) {
  unsigned char buf[32] = {};
  EXPECT_EQ(os_get_random(buf, 0), 0);
  EXPECT_EQ(os_get_random(buf, sizeof(buf)), 0);
  unsigned char zero[32] = {};
  EXPECT_NE(std::memcmp(buf, zero, sizeof(buf)), 0);
  // Not one value over and over.
  const long first = os_random();
  bool varies = false;
  // Stops at the first value that differs, so an occasional repeat does no harm.
  for (int i = 0; i < 16 && !varies; ++i) varies = os_random() != first;
  EXPECT_TRUE(varies);

  EXPECT_EQ(os_memcmp_const("abc", "abc", 3), 0);
  // Every byte counts, wherever the blocks differ.
  EXPECT_NE(os_memcmp_const("abc", "abd", 3), 0);
  EXPECT_NE(os_memcmp_const("xbc", "abc", 3), 0);
  EXPECT_NE(os_memcmp_const("axc", "abc", 3), 0);
  // The result gathers the differing bits of all bytes with OR: 01^02 and 02^01 both give 03.
  // Combined with XOR they would cancel out and the blocks would seem equal.
  EXPECT_EQ(os_memcmp_const("\x01\x02\x00", "\x02\x01\x00", 3), 0x03);
  EXPECT_EQ(os_memcmp_const("a", "b", 0), 0);
  EXPECT_EQ(os_memcmp_const("\x01", "\x80", 1), 0x81);
}

TEST(OsRandomAndCompare, RandomDeviceThatCannotBeOpened) {
  // This test's own /dev, without the random device.
  ASSERT_EQ(system("mount -t tmpfs tmpfs /dev"), 0);
  unsigned char buf[8];
  testing::internal::CaptureStdout();
  EXPECT_EQ(os_get_random(buf, sizeof(buf)), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not open /dev/urandom.\n");
}

TEST(OsFiles, ReadExistsAndZalloc) {
  { std::ofstream("/tmp/readfile", std::ios::binary) << std::string("ab\0cd", 5); }
  size_t len = 0;
  char* data = os_readfile("/tmp/readfile", &len);
  ASSERT_NE(data, nullptr);
  // The zero byte in the middle shows that the length comes from the file and not from a string
  // scan.
  EXPECT_EQ(std::string(data, len), std::string("ab\0cd", 5));
  free(data);
  EXPECT_EQ(os_readfile("/tmp/missing", &len), nullptr);
  // An empty file: a zero-byte block from the allocator, and its size 0.
  { std::ofstream("/tmp/empty"); }
  // A value other than 0, so the check below proves that the length was written.
  len = 99;
  data = os_readfile("/tmp/empty", &len);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(len, 0u);
  free(data);
  EXPECT_EQ(os_file_exists("/tmp/readfile"), 1);
  EXPECT_EQ(os_file_exists("/tmp/missing"), 0);

  auto* block = static_cast<unsigned char*>(os_zalloc(64));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
  free(block);

  EXPECT_EQ(os_setenv("KEMI_OS_TEST", "1", 1), 0);
  EXPECT_STREQ(getenv("KEMI_OS_TEST"), "1");
  EXPECT_EQ(os_unsetenv("KEMI_OS_TEST"), 0);
  EXPECT_EQ(getenv("KEMI_OS_TEST"), nullptr);
  EXPECT_EQ(os_program_init(), 0);
  os_program_deinit();

  FILE* f = fopen("/tmp/sync", "w");
  fputs("x", f);
  EXPECT_EQ(os_fdatasync(f), 0);
  fclose(f);
  // Removes the file it is given, here an ordinary one in place of a pid file.
  os_daemonize_terminate("/tmp/sync");
  EXPECT_EQ(os_file_exists("/tmp/sync"), 0);
}

TEST(OsTime, ClocksMoveForward) {
  os_timestamp a = {}, b = {};
  ASSERT_EQ(os_get_reltime(&a), 0);
  os_sleep(0, 20000);
  ASSERT_EQ(os_get_reltime(&b), 0);
  // Seconds and microseconds are combined because usec alone can fall: from 1.990000 to 2.010000
  // it is 1000000 - 980000 = 20000.
  EXPECT_GE((b.sec - a.sec) * 1000000 + (b.usec - a.usec), 20000);
  EXPECT_LT(b.usec, 1000000);
  os_timestamp now = {};
  ASSERT_EQ(os_get_time(&now), 0);
  EXPECT_NEAR(now.sec, time(nullptr), 2);
}

TEST(OsDaemonize, UncreatablePidFileStillGivesZero) {
  // os_daemonize detaches the process that calls it, so it runs in a forked child and the test
  // process stays in the foreground.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int r = os_daemonize("/nonexistent/dir/kemi.pid");
    std::ofstream("/tmp/daemonize-result") << r << " " << getppid();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // waitpid covers only the direct child; the detached process may still be about to write, so the
  // file is polled.
  EXPECT_TRUE(kemitest::eventually([] { return !kemitest::fileRead("/tmp/daemonize-result").empty(); }));
  EXPECT_EQ(kemitest::fileRead("/tmp/daemonize-result").substr(0, 2), "0 ");

  const pid_t writer = fork();
  if (writer == 0) {
    os_daemonize("/tmp/kemi.pid");
    _exit(0);
  }
  waitpid(writer, &status, 0);
  EXPECT_TRUE(kemitest::eventually([] { return !kemitest::fileRead("/tmp/kemi.pid").empty(); }));
  const std::string pidText = kemitest::fileRead("/tmp/kemi.pid");
  EXPECT_EQ(pidText.back(), '\n');
  EXPECT_GT(std::stol(pidText), 0);
}

}  // namespace
