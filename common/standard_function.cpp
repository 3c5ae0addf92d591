// SPDX-License-Identifier: MIT
#include "common/standard_function.h"

#include <cstdio>
#include <cstring>

#include "base/diagnostics.h"
#include "base/log_text.h"
#include "base/text.h"
#include "bindings/platform_tables.h"
#include "common/output_buffer.h"
#include "common/vendor.h"

namespace {
constexpr std::size_t FUNC_NAME_COMPARE_CAP = 32768;
constexpr int FATAL_LINE_VENDOR = 146;
constexpr int FATAL_LINE_ROW = 150;

// The first row whose name begins with funcName; none when the table ends.
const KemiWlanVendorFuncRow* vendorRowFind(const char* funcName) {
  const std::size_t length = kemi::textLength(funcName, FUNC_NAME_COMPARE_CAP);
  for (const KemiWlanVendorFuncRow* row = kemi::vendorFunctionTableGet(); row != nullptr; ++row) {
    if (row->name[0] == '\0') return nullptr;
    if (row->function == nullptr) {
      kemi::fatalReport(FATAL_LINE_ROW);
      return nullptr;
    }
    if (length <= kemi::textLength(row->name, sizeof(row->name)) && std::memcmp(row->name, funcName, length) == 0) return row;
  }
  return nullptr;
}
}  // namespace

// Returns -1 when nothing was run, otherwise whatever the vendor function returns.
int kemi_wlan_standard_function(const char* funcName, const char* ifname, HelpObjList* obj, char* buffer,
                                std::uint32_t code) {
  if (kemi::vendorLookup(ifname, FATAL_LINE_VENDOR, kemi::VendorNeeds::record, nullptr) != kemi::VendorStatus::found)
    return -1;
  const KemiWlanVendorFuncRow* row = vendorRowFind(funcName);
  if (row == nullptr) return -1;

  if (code == BUF_SHORT_OBJECT_OUTPUT_GET_FUNC || code == BUFFER_OBJECT_OUTPUT_GET_FUNC ||
      code == BUFFER_TO_OBJECT_FUNC) {
    if (buffer == nullptr) {
      printf("%s; funcName ('%s') with buf==NULL ==> Abort!\n", "kemi_wlan_standard_function",
             kemi::LogText(funcName).c_str());
      return -1;
    }
    // The caller's buffer must hold at least the code's output size, 128 bytes for the short form.
    // BUFFER_TO_OBJECT_FUNC has no output size, so the buffer's content reaches the vendor
    // function untouched.
    if (code != BUFFER_TO_OBJECT_FUNC) std::memset(buffer, 0, kemi::outputBufferSize(code));
  }
  return kemi::vendorFunctionCall(row->function, ifname, obj, buffer, code);
}
