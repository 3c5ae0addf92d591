// SPDX-License-Identifier: MIT
// kemi_wlan_cli status: the daemon's own figures, as its NAME=VALUE lines or
// one JSON object of the same names, typed as the bus bridge types them.
#include <cstring>

#include "base/status_figures.h"
#include "channel/message.h"
#include "kemi_wlan_radio.h"
#include "tools/cli.h"

namespace cli {

int statusShow(const Options& options) {
  if (options.local) return fail(USAGE, "%s", "status is the daemon's: --local has none to show");
  if (!is_kemi_wlan_daemon_process_exist()) return fail(UNREACHABLE, "%s", "kemi_wlan_daemon is not running");
  static char text[kemi::BUFFER_TEXT_CAP];
  deadlineSet(options.timeoutSec, nullptr);
  const int result = kemi_wlan_daemon_status_get(text, sizeof(text));
  deadlineSet(0, nullptr);
  if (result != 0) return fail(UNREACHABLE, "%s", "no status from kemi_wlan_daemon");
  if (!options.json) {
    fputs(text, results);
    return OK;
  }
  fputc('{', results);
  const char* separator = "";
  for (char* line = text; *line != '\0';) {
    char* end = std::strchr(line, '\n');
    if (end != nullptr) *end = '\0';
    if (char* equals = std::strchr(line, '='); equals != nullptr) {
      *equals = '\0';
      const char* value = equals + 1;
      const figure_kind kind = figureKindGet(line, value);
      if (kind != FIGURE_ABSENT) {
        fputs(separator, results);
        jsonStringPrint(line);
        fputs(": ", results);
        if (kind == FIGURE_FLAG)
          fputs(std::strcmp(value, "1") == 0 ? "true" : "false", results);
        else if (kind == FIGURE_COUNT)
          fputs(value, results);
        else
          jsonStringPrint(value);
        separator = ", ";
      }
    }
    if (end == nullptr) break;
    line = end + 1;
  }
  fputs("}\n", results);
  return OK;
}

}  // namespace cli
