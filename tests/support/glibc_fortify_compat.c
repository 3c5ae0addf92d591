// SPDX-License-Identifier: MIT
// For the musl stage only: lets a library built for glibc with
// _FORTIFY_SOURCE (Debian's safeclib; Debian has none for musl) load under
// musl, which has none of glibc's checked entry points. Each checks its
// bound as glibc does and calls the plain function. Preloaded, never linked.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list args) {
  (void)flag;
  return vfprintf(stream, format, args);
}

int __fprintf_chk(FILE* stream, int flag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = __vfprintf_chk(stream, flag, format, args);
  va_end(args);
  return result;
}

int __snprintf_chk(char* text, size_t size, int flag, size_t space, const char* format, ...) {
  (void)flag;
  if (size > space) abort();
  va_list args;
  va_start(args, format);
  const int result = vsnprintf(text, size, format, args);
  va_end(args);
  return result;
}

int __sprintf_chk(char* text, int flag, size_t space, const char* format, ...) {
  (void)flag;
  va_list args;
  va_start(args, format);
  const int result = vsnprintf(text, space, format, args);
  va_end(args);
  if (result >= 0 && (size_t)result >= space) abort();
  return result;
}

char* __strcat_chk(char* to, const char* from, size_t space) {
  if (strlen(to) + strlen(from) >= space) abort();
  return strcat(to, from);
}

void __explicit_bzero_chk(void* memory, size_t length, size_t space) {
  if (length > space) abort();
  explicit_bzero(memory, length);
}

int __vfwprintf_chk(FILE* stream, int flag, const wchar_t* format, va_list args) {
  (void)flag;
  return vfwprintf(stream, format, args);
}

int __vwprintf_chk(int flag, const wchar_t* format, va_list args) {
  (void)flag;
  return vwprintf(format, args);
}

int __vswprintf_chk(wchar_t* text, size_t size, int flag, size_t space, const wchar_t* format,
                           va_list args) {
  (void)flag;
  if (size > space) abort();
  return vswprintf(text, size, format, args);
}

int __wctomb_chk(char* text, wchar_t character, size_t space) {
  if (space < MB_CUR_MAX) abort();
  return wctomb(text, character);
}
