// SPDX-License-Identifier: MIT
// The monotonic clock, for bounds, deadlines and the status's ages.
#pragma once

namespace kemi {

// Milliseconds.
long long monotonicMs();
// Whole seconds: ages in the status need no division of 64-bit numbers.
long long monotonicS();

}  // namespace kemi
