// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes captured from a child. Held in anonymous memory that starts small
// (16 KiB: most children write a line or two) and grows in place (mremap),
// asking for transparent huge pages once it is large, so a large output is
// never copied while it grows and costs few page faults. Move-only.
#pragma once

#include <cstddef>
#include <string_view>

// Most children write a line or two; a larger output doubles its way up.
inline constexpr std::size_t kFirstCaptureSize = std::size_t{16} * 1024;

class CaptureBuffer {
 public:
  CaptureBuffer() = default;
  CaptureBuffer(CaptureBuffer&& other) noexcept;
  CaptureBuffer& operator=(CaptureBuffer&& other) noexcept;
  CaptureBuffer(const CaptureBuffer&) = delete;
  CaptureBuffer& operator=(const CaptureBuffer&) = delete;
  ~CaptureBuffer();

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

  // Makes room for at least `n` more bytes past the data and returns where
  // they go, or nullptr with errno set. Those bytes are already backed by
  // memory: a page fault taken inside read(2) would zero the page while the
  // pipe is locked and stall the writer.
  char* spare(std::size_t n);
  // Counts `n` bytes written at spare() as data.
  void commit(std::size_t n) { size_ += n; }

  // The child wrote on past the data, and that was lost: the data may end
  // inside something.
  void markCut() { cut_ = true; }
  bool cut() const { return cut_; }

  // Drops the data and gives the memory back.
  void release();

 private:
  bool grow(std::size_t n);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  // Bytes from the start known to be backed by memory.
  std::size_t touched_ = 0;
  bool cut_ = false;
};
