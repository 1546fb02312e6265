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

  // Which compression function runs: the fastest this processor can run (AVX2 where it has it),
  // or one named, so that tests can check each against the same vectors.
  enum class Engine { fastest, portable, avx2 };
  // Whether `engine` runs here; an engine that does not is replaced by the portable one.
  static bool available(Engine engine);

  explicit Blake2b512(Engine engine = Engine::fastest);
  void update(const void* data, size_t size);
  // The digest of everything fed so far; the object is spent afterwards.
  Digest finish();

 private:
  using Compress = void (*)(uint64_t*, uint64_t*, const uint8_t*, size_t, uint64_t, bool);

  Compress compress_;
  std::array<uint64_t, 8> state_;
  uint64_t counter_[2] = {0, 0};  // bytes compressed so far, 128 bits, low word first
  std::array<uint8_t, 128> buffer_{};
  size_t buffered_ = 0;
};

}  // namespace qor::crypto
