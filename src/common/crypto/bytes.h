// Byte order helpers and the block feeding that the hashes share.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qor::crypto {

inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline uint64_t load_be64(const uint8_t* p) { return (uint64_t{load_be32(p)} << 32) | load_be32(p + 4); }

// One load where the machine is little-endian (GCC turns the byte loop into one only when it is
// unrolled, which it is not at -O2).
inline uint64_t load_le64(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
  }
}

inline void store_be32(uint8_t* p, uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

inline void store_be64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

inline void store_le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// Merkle-Damgard feeding: fills the partial block in `buffer`, compresses each whole block and
// keeps the rest for the next call.
template <size_t N, class Compress>
void feed_blocks(std::array<uint8_t, N>& buffer, size_t& buffered, const uint8_t* in, size_t size, Compress compress) {
  if (size == 0) return;  // `in` may then be null, which memcpy does not accept
  if (buffered > 0) {
    const size_t take = size < N - buffered ? size : N - buffered;
    std::memcpy(buffer.data() + buffered, in, take);
    buffered += take;
    in += take;
    size -= take;
    if (buffered < N) return;
    compress(buffer.data());
    buffered = 0;
  }
  for (; size >= N; in += N, size -= N) compress(in);
  if (size > 0) std::memcpy(buffer.data(), in, size);
  buffered = size;
}

}  // namespace qor::crypto
