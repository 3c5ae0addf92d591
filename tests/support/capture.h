// SPDX-License-Identifier: MIT
// What a call prints on standard output.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kemitest {

template <typename F>
std::string printed(F f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

}  // namespace kemitest
