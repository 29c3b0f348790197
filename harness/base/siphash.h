#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace harness {

// SipHash-1-3 over a stream of bytes, with a 128-bit key given as two 64-bit halves.
class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t key0 = 0, std::uint64_t key1 = 0);

  void write(std::string_view bytes);
  void write_byte(std::uint8_t byte);
  // Eight bytes, least significant first.
  void write_u64(std::uint64_t value);
  // The hash of everything written so far; the hasher stays usable.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t word);

  std::uint64_t v0_;
  std::uint64_t v1_;
  std::uint64_t v2_;
  std::uint64_t v3_;
  std::uint64_t tail_ = 0;
  std::size_t tail_len_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace harness
