// BLAKE2b-512 (RFC 7693) without a key, fed in pieces of any size: the digest that minisign's
// hashed signatures sign.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qor::crypto {

class Blake2b512 {
 public:
  static constexpr size_t kDigestSize = 64;
  using Digest = std::array<uint8_t, kDigestSize>;

  Blake2b512();
  void update(const void* data, size_t size);
  // The digest of everything fed so far; the object is spent afterwards.
  Digest finish();

 private:
  void compress(const uint8_t* block, bool last);

  std::array<uint64_t, 8> state_;
  std::array<uint8_t, 128> buffer_{};
  size_t buffered_ = 0;
  uint64_t counter_low_ = 0, counter_high_ = 0;  // bytes compressed so far, 128 bits
};

}  // namespace qor::crypto
