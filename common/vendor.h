// SPDX-License-Identifier: MIT
// Vendor lookups through the WLAN common library, with their FATAL lines:
// the one gate to the vendor for the daemon, the radio functions and the
// client half.
#pragma once

#include <cstdint>

#include "base/diagnostics.h"
#include "kemi_wlan_common.h"

namespace kemi {

enum class VendorStatus { found, none, fatal };

enum class VendorNeeds { vendor, record };

// The interface's vendor, asked afresh. Below 1: none (no message). 6 or
// more, or (when a record is needed) no operation record: the fatal line with
// fatalLine. *ops is the record when found.
VendorStatus vendorLookup(const char* ifname, int fatalLine, VendorNeeds needs, KemiWlanVendorOps** ops);

// One operation of the interface's vendor; a missing one is fatal too.
template <typename Op>
VendorStatus vendorOperationGet(const char* ifname, Op KemiWlanVendorOps::*slot, int fatalLine, Op* op) {
  KemiWlanVendorOps* ops = nullptr;
  const VendorStatus status = vendorLookup(ifname, fatalLine, VendorNeeds::record, &ops);
  if (status != VendorStatus::found) return status;
  if (ops->*slot == nullptr) {
    fatalReport(fatalLine);
    return VendorStatus::fatal;
  }
  *op = ops->*slot;
  return VendorStatus::found;
}

// Calls a vendor function row in the form its code asks for.
int vendorFunctionCall(KemiWlanVendorFunction function, const char* ifname, HelpObjList* obj, char* buffer,
                       std::uint32_t code);

}  // namespace kemi
