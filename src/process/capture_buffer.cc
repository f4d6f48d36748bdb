// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/capture_buffer.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/sys.h"

namespace {

constexpr std::size_t kPage = 4096;
// Below a huge page's size the advice can do nothing.
constexpr std::size_t kHugePage = std::size_t{2} * 1024 * 1024;

}  // namespace

CaptureBuffer::CaptureBuffer(CaptureBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      touched_(std::exchange(other.touched_, 0)),
      cut_(std::exchange(other.cut_, false)) {}

CaptureBuffer& CaptureBuffer::operator=(CaptureBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    touched_ = std::exchange(other.touched_, 0);
    cut_ = std::exchange(other.cut_, false);
  }
  return *this;
}

CaptureBuffer::~CaptureBuffer() { release(); }

void CaptureBuffer::release() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  touched_ = 0;
  cut_ = false;
}

char* CaptureBuffer::spare(std::size_t n) {
  if (data_ == nullptr || capacity_ - size_ < n) {
    if (!grow(n)) return nullptr;
  }
  // One write a page faults it in; the bytes are about to be overwritten.
  for (; touched_ < size_ + n; touched_ += kPage) data_[touched_] = 0;
  return data_ + size_;
}

bool CaptureBuffer::grow(std::size_t n) {
  std::size_t wanted = capacity_ == 0 ? kFirstCaptureSize : capacity_;
  while (wanted - size_ < n) {
    if (wanted > SIZE_MAX / 2) {
      errno = ENOMEM;
      return false;
    }
    wanted *= 2;
  }
  void* mem = capacity_ == 0
                  ? sys().mmap(wanted)
                  // The kernel moves the pages; nothing is copied.
                  : sys().mremap(data_, capacity_, wanted);
  if (mem == MAP_FAILED) return false;
  // Advice only: a system without huge pages just takes more faults.
  if (wanted >= kHugePage) (void)::madvise(mem, wanted, MADV_HUGEPAGE);
  data_ = static_cast<char*>(mem);
  capacity_ = wanted;
  return true;
}
