// SPDX-License-Identifier: MIT
#include "common/vendor.h"

#include "base/diagnostics.h"
#include "bindings/platform_tables.h"
#include "kemi_wlan_channel.h"

namespace kemi {

namespace {
constexpr int VENDOR_FIRST_INVALID = 6;
}

// Vendors 1 to 5 are accepted; the range is settled before the number is used as a table index.
VendorStatus vendorLookup(const char* ifname, int fatalLine, VendorNeeds needs, KemiWlanVendorOps** ops) {
  const int vendor = kemi_wlan_get_vendor(ifname);
  if (vendor < 1) return VendorStatus::none;
  if (vendor >= VENDOR_FIRST_INVALID) {
    fatalReport(fatalLine);
    return VendorStatus::fatal;
  }
  KemiWlanVendorOps* record = vendorOpsTableGet()[vendor];
  // Stored before the null test, so a caller that needs only the vendor can get found with a null
  // record.
  if (ops != nullptr) *ops = record;
  if (needs == VendorNeeds::record && record == nullptr) {
    fatalReport(fatalLine);
    return VendorStatus::fatal;
  }
  return VendorStatus::found;
}

// The row's real function must have the form its code selects: the cast checks nothing, and a call
// through the wrong type is undefined.
int vendorFunctionCall(KemiWlanVendorFunction function, const char* ifname, HelpObjList* obj, char* buffer,
                       std::uint32_t code) {
  // The platform's two call forms through one pointer.
  if (code == BUF_SHORT_OBJECT_OUTPUT_GET_FUNC || code == BUFFER_OBJECT_OUTPUT_GET_FUNC ||
      code == BUFFER_TO_OBJECT_FUNC)
    return reinterpret_cast<KemiWlanVendorFunctionBuffer>(function)(ifname, obj, buffer, code);
  return reinterpret_cast<KemiWlanVendorFunctionPlain>(function)(ifname, obj, code);
}

}  // namespace kemi
