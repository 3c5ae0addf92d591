// SPDX-License-Identifier: MIT
// kemi_wlan_cli: diagnostics, JSON texts, the interface check and the deadline.
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "base/clock.h"
#include "base/log_text.h"
#include "tools/cli.h"

namespace cli {

// Carries the command's output and its time limit. Results go to one stream, escaped for JSON or
// for a terminal, and diagnostics go to stderr. deadlineBegin has to run before deadlineSet, which
// works out the time left from startedMs and arms SIGALRM; the handler then ends the process.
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

int fieldsCheck(const char* function, const char* ifname) {
  const char* const fields[] = {function, ifname};
  for (const char* field : fields)
    if (field != nullptr && textControlFound(field, static_cast<std::size_t>(-1)))
      return fail(USAGE, "a control character in '%s': names are one line", kemi::LogText(field).c_str());
  return OK;
}

// Returns the radio's number, or -1 with the line already printed: wlan3x gives 3, wlan6 gives -1.
// Since 0 is wlan0, callers test for a negative value.
int ifnameCheck(const char* ifname) {
  // The radio table's rule: wlan0..wlan5 by the first five characters.
  if (std::strncmp(ifname, "wlan", 4) == 0 && ifname[4] >= '0' && ifname[4] <= '5') return ifname[4] - '0';
  fail(UNKNOWN_IFNAME, "unknown interface '%s': the radios are wlan0..wlan5", ifname);
  return -1;
}

void resultsAbandon() {
  // If /dev/null cannot be opened, the stream stays as it was.
  if (FILE* nowhere = fopen("/dev/null", "w")) results = nowhere;
}

void jsonStringPrint(const char* text, std::size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  fputc('"', results);
  for (std::size_t i = 0; i < length;) {
    const unsigned char c = bytes[i];
    if (c == '\\') {
      fputs("\\\\\\\\", results);  // the rule's \\, which reads back (utf8TextRead)
    } else if (c == '"') {
      fprintf(results, "\\%c", c);
    } else if (c == '\n') {
      fputs("\\n", results);
    } else if (c == '\t') {
      fputs("\\t", results);
    } else if (c < 0x20 || c == 0x7F) {
      fprintf(results, "\\u%04x", c);
    } else if (c >= 0x80) {
      const std::size_t sequence = utf8SequenceMeasure(bytes + i, length - i);
      if (sequence == 0) {
        fprintf(results, "\\\\x%02X", c);  // not UTF-8: the bus bridge's rule (utf8TextMake)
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

void textPrint(const char* text, std::size_t length, bool keepNewlines) {
  for (std::size_t i = 0; i < length;) {
    const char c = text[i];
    if (c == '\n') {
      fputs(keepNewlines ? "\n" : "\\n", results);
    } else if (c == '\\' && !keepNewlines) {
      fputs("\\\\", results);
    } else {
      // One character at a time: a UTF-8 sequence whole, anything else escaped.
      const auto* bytes = reinterpret_cast<const unsigned char*>(text + i);
      std::size_t sequence = bytes[0] >= 0x80 ? utf8SequenceMeasure(bytes, length - i) : 1;
      if (sequence == 0) sequence = 1;
      char shown[4 * 4 + 1];
      kemi::textEscape(text + i, sequence, shown, sizeof(shown));
      fputs(shown, results);
      i += sequence;
      continue;
    }
    ++i;
  }
}

namespace {

char deadlinePath[108];
long long startedMs = 0;

// Runs as a signal handler, possibly in the middle of a stdio call, so it keeps to unlink, write
// and _exit. Results still buffered are not flushed.
void deadlinePassed(int) {
  if (deadlinePath[0] != '\0') unlink(deadlinePath);
  static const char message[] = "kemi_wlan_cli: no reply in time\n";
  (void)!write(2, message, sizeof(message) - 1);
  _exit(TIMED_OUT);
}

}  // namespace

void deadlineBegin() { startedMs = kemi::monotonicMs(); }

void deadlineSet(int timeoutSec, const char* replyPath) {
  // The path is copied because the handler runs after the caller's buffer may be gone.
  snprintf(deadlinePath, sizeof(deadlinePath), "%s", replyPath != nullptr ? replyPath : "");
  struct sigaction action = {};
  action.sa_handler = deadlinePassed;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  // Counted from the command's start: each step has what is left.
  long long leftMs = 0;
  if (timeoutSec > 0) {
    leftMs = startedMs + timeoutSec * 1000LL - kemi::monotonicMs();
    // A zero time would disarm the timer, so a deadline already past fires after 1 ms instead.
    if (leftMs < 1) leftMs = 1;
  }
  struct itimerval timer = {};
  timer.it_value.tv_sec = static_cast<time_t>(leftMs / 1000);
  // 2500 ms left become 2 s and 500000 microseconds. The interval stays zero, so the alarm comes
  // once.
  timer.it_value.tv_usec = static_cast<suseconds_t>(leftMs % 1000 * 1000);
  setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace cli
