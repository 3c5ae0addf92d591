// SPDX-License-Identifier: MIT
// The WLAN common library's two tables, reached through calls: the module
// and the daemon bind them when they are loaded (platform_tables.cpp); the
// CLI loads the library at its first use and gives its own.
#pragma once

#include "kemi_wlan_common.h"

namespace kemi {

// kemi_wlan_vendor_ops: the operation records by vendor.
KemiWlanVendorOps** vendorOpsTableGet();
// kemi_wlan_vendor_func_vs_name as it is now: the vendor function table.
KemiWlanVendorFuncRow* vendorFunctionTableGet();

}  // namespace kemi
