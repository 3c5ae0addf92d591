// SPDX-License-Identifier: MIT
// kemi_wlan_cli list: the vendor function table's names for an interface.
#include <cstring>

#include "bindings/platform_tables.h"
#include "kemi_wlan_common.h"
#include "tools/cli.h"

namespace cli {

int functionsList(const Options& options, const char* ifname) {
  if (ifnameCheck(ifname) < 0) return UNKNOWN_IFNAME;
  if (kemi_wlan_get_vendor(ifname) < 1) return fail(FAILED, "no vendor serves %s", ifname);
  if (options.json) fputc('[', results);
  bool first = true;
  for (const KemiWlanVendorFuncRow* row = kemi::vendorFunctionTableGet(); row != nullptr && row->name[0] != '\0';
       ++row) {
    // What follows a row without a function cannot be called.
    if (row->function == nullptr) break;
    if (options.json) {
      if (!first) fputs(", ", results);
      jsonStringPrint(row->name, strnlen(row->name, sizeof(row->name)));
    } else {
      fprintf(results, "%.*s\n", static_cast<int>(sizeof(row->name)), row->name);
    }
    first = false;
  }
  if (options.json) fputs("]\n", results);
  return OK;
}

}  // namespace cli
