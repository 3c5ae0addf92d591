// SPDX-License-Identifier: MIT
// Owned descriptors and calloc'ed buffers.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace kemi {

// Move-only owner of a descriptor. A close whose failure must be reported goes
// through closeReported() with the call site's own report.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(release());
  }

  // Closes the descriptor; on failure calls report(fd, errno). The result of
  // the caller's operation never depends on it.
  template <typename Report>
  void closeReported(Report&& report) {
    if (fd_ < 0) return;
    const int fd = release();
    if (::close(fd) != 0) {
      const int error = errno;
      report(fd, error);
    }
  }

 private:
  int fd_ = -1;
};

// Owner of a malloc/calloc block, released with free().
template <typename T = char>
class CBuffer {
 public:
  CBuffer() = default;
  explicit CBuffer(T* block) : block_(block) {}
  CBuffer(const CBuffer&) = delete;
  CBuffer& operator=(const CBuffer&) = delete;
  CBuffer(CBuffer&& other) noexcept : block_(other.release()) {}
  CBuffer& operator=(CBuffer&& other) noexcept {
    if (this != &other) {
      std::free(block_);
      block_ = other.release();
    }
    return *this;
  }
  ~CBuffer() { std::free(block_); }

  // Cleared block of exactly count elements; empty owner when out of memory.
  static CBuffer cleared(std::size_t count) { return CBuffer(static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)))); }

  T* get() const { return block_; }
  explicit operator bool() const { return block_ != nullptr; }
  T* release() { return std::exchange(block_, nullptr); }

 private:
  T* block_ = nullptr;
};

}  // namespace kemi
