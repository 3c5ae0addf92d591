// SPDX-License-Identifier: MIT
// kemi_wlan_cli: diagnostics, JSON texts, the interface check and the deadline.
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "base/clock.h"
#include "tools/cli.h"

namespace cli {

FILE* results = stdout;

int fail(int status, const char* format, ...) {
  fputs("kemi_wlan_cli: ", stderr);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  return status;
}

int ifnameCheck(const char* ifname) {
  // The radio table's rule: wlan0..wlan5 by the first five characters.
  if (std::strncmp(ifname, "wlan", 4) == 0 && ifname[4] >= '0' && ifname[4] <= '5') return ifname[4] - '0';
  fail(UNKNOWN_IFNAME, "unknown interface '%s': the radios are wlan0..wlan5", ifname);
  return -1;
}

namespace {

// Length of the valid UTF-8 sequence at text (1 to 4), or 0.
std::size_t utf8SequenceLength(const unsigned char* text, std::size_t left) {
  const unsigned char c = text[0];
  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < length || text[1] < low || text[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (text[i] < 0x80 || text[i] > 0xBF) return 0;
  return length;
}

}  // namespace

void jsonStringPrint(const char* text, std::size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  fputc('"', results);
  for (std::size_t i = 0; i < length;) {
    const unsigned char c = bytes[i];
    if (c == '"' || c == '\\') {
      fprintf(results, "\\%c", c);
    } else if (c == '\n') {
      fputs("\\n", results);
    } else if (c == '\t') {
      fputs("\\t", results);
    } else if (c < 0x20 || c == 0x7F) {
      fprintf(results, "\\u%04x", c);
    } else if (c >= 0x80) {
      const std::size_t sequence = utf8SequenceLength(bytes + i, length - i);
      if (sequence == 0) {
        fprintf(results, "\\u%04x", c);  // not UTF-8: the byte as a code point
      } else {
        fwrite(bytes + i, 1, sequence, results);
        i += sequence;
        continue;
      }
    } else {
      fputc(c, results);
    }
    ++i;
  }
  fputc('"', results);
}

void jsonStringPrint(const char* text) { jsonStringPrint(text, std::strlen(text)); }

namespace {

char deadlinePath[108];
long long startedMs = 0;

void deadlinePassed(int) {
  if (deadlinePath[0] != '\0') unlink(deadlinePath);
  static const char message[] = "kemi_wlan_cli: no reply in time\n";
  (void)!write(2, message, sizeof(message) - 1);
  _exit(TIMED_OUT);
}

}  // namespace

void deadlineBegin() { startedMs = kemi::monotonicMs(); }

void deadlineSet(int timeoutSec, const char* replyPath) {
  snprintf(deadlinePath, sizeof(deadlinePath), "%s", replyPath != nullptr ? replyPath : "");
  struct sigaction action = {};
  action.sa_handler = deadlinePassed;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  // Counted from the command's start: each step has what is left.
  long long leftMs = 0;
  if (timeoutSec > 0) {
    leftMs = startedMs + timeoutSec * 1000LL - kemi::monotonicMs();
    if (leftMs < 1) leftMs = 1;
  }
  struct itimerval timer = {};
  timer.it_value.tv_sec = static_cast<time_t>(leftMs / 1000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(leftMs % 1000 * 1000);
  setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace cli
