/* SPDX-License-Identifier: MIT */
/* Portability layer: operating-system services under fixed names. Works in
   any process. Results: 0 / -1 unless said otherwise; what they allocate
   (os_zalloc, os_rel2abs_path, os_readfile) the caller frees with free(). */
#ifndef KEMI_OS_H
#define KEMI_OS_H

#include <stddef.h>
#include <stdio.h>

#include "kemi_export.h"

/* Declares the C entry points for time, process, file, memory and string services, so that C and
   C++ code can call them by the same unmangled names. Time passes through two plain structs and
   one signed seconds type, which callers allocate and the functions reach by pointer. The block
   opened here must be closed by KEMI_EXTERN_C_END at the end, or in C++ whatever follows the
   include would get C linkage too. */
KEMI_EXTERN_C_BEGIN

typedef long os_time_t;

struct os_timestamp {
  os_time_t sec;
  os_time_t usec;
};

/* Fields run from seconds up to year, the reverse of os_mktime's arguments, so pass them by name:
   a positional initializer that begins with the year would put it in sec. */
struct os_calendar_time {
  int sec;
  int min;
  int hour;
  int day;
  int month;
  int year;
};

KEMI_EXPORT void os_sleep(os_time_t sec, os_time_t usec);
KEMI_EXPORT int os_get_time(struct os_timestamp* t);
KEMI_EXPORT int os_get_reltime(struct os_timestamp* t);
KEMI_EXPORT int os_mktime(int year, int month, int day, int hour, int min, int sec, os_time_t* t);
KEMI_EXPORT int os_gmtime(os_time_t t, struct os_calendar_time* tm);
KEMI_EXPORT int os_daemonize(const char* pid_file);
KEMI_EXPORT void os_daemonize_terminate(const char* pid_file);
KEMI_EXPORT int os_get_random(unsigned char* buf, size_t len);
KEMI_EXPORT long os_random(void);
KEMI_EXPORT char* os_rel2abs_path(const char* rel_path);
KEMI_EXPORT int os_program_init(void);
KEMI_EXPORT void os_program_deinit(void);
KEMI_EXPORT int os_setenv(const char* name, const char* value, int overwrite);
KEMI_EXPORT int os_unsetenv(const char* name);
KEMI_EXPORT char* os_readfile(const char* name, size_t* len);
KEMI_EXPORT int os_file_exists(const char* fname);
KEMI_EXPORT int os_fdatasync(FILE* stream);
KEMI_EXPORT void* os_zalloc(size_t size);
KEMI_EXPORT size_t os_strlcpy(char* dest, const char* src, size_t siz);
KEMI_EXPORT size_t os_strlcat(char* dest, const char* src, size_t siz);
KEMI_EXPORT int os_memcmp_const(const void* a, const void* b, size_t len);
KEMI_EXPORT int os_exec(const char* program, const char* arg, int wait_completion);

KEMI_EXTERN_C_END

#endif
