// SPDX-License-Identifier: MIT
// The WLAN common library's tables, bound when the program is loaded.
#include "bindings/platform_tables.h"

namespace kemi {

KemiWlanVendorOps** vendorOpsTableGet() { return kemi_wlan_vendor_ops; }
KemiWlanVendorFuncRow* vendorFunctionTableGet() { return kemi_wlan_vendor_func_vs_name; }

}  // namespace kemi
