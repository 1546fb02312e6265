#include "common/crypto/blake2b.h"

#include <cstring>
#include <utility>

#include "common/crypto/bytes.h"

namespace qor::crypto {
namespace {

constexpr uint64_t kIv[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                             0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

constexpr uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

constexpr uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

inline void mix(uint64_t* v, int a, int b, int c, int d, uint64_t x, uint64_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = rotr(v[d] ^ v[a], 32);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 24);
  v[a] = v[a] + v[b] + y;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 63);
}

// One round with its message schedule known at compile time, so that every index is a constant
// and the state and message stay in registers.
template <size_t R>
inline void round(uint64_t* v, const uint64_t* m) {
  constexpr const uint8_t* s = kSigma[R];
  mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
  mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
  mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
  mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
  mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
  mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
  mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
  mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

template <size_t... R>
inline void run_rounds(uint64_t* v, const uint64_t* m, std::index_sequence<R...>) {
  (round<R>(v, m), ...);
}

}  // namespace

Blake2b512::Blake2b512() {
  for (int i = 0; i < 8; ++i) state_[i] = kIv[i];
  // Parameter block: digest length 64, no key, fan-out 1, depth 1.
  state_[0] ^= 0x01010000 ^ kDigestSize;
}

void Blake2b512::compress(const uint8_t* block, bool last) {
  uint64_t m[16], v[16];
  for (int i = 0; i < 16; ++i) m[i] = load_le64(block + 8 * i);
  for (int i = 0; i < 8; ++i) {
    v[i] = state_[i];
    v[i + 8] = kIv[i];
  }
  v[12] ^= counter_low_;
  v[13] ^= counter_high_;
  if (last) v[14] = ~v[14];
  run_rounds(v, m, std::make_index_sequence<12>());
  for (int i = 0; i < 8; ++i) state_[i] ^= v[i] ^ v[i + 8];
}

void Blake2b512::update(const void* data, size_t size) {
  const auto* in = static_cast<const uint8_t*>(data);
  // The last block is compressed differently, so a full block waits until more input comes.
  while (size > 0) {
    if (buffered_ == buffer_.size()) {
      counter_low_ += buffer_.size();
      counter_high_ += counter_low_ < buffer_.size();
      compress(buffer_.data(), false);
      buffered_ = 0;
    }
    if (buffered_ == 0) {
      for (; size > buffer_.size(); in += buffer_.size(), size -= buffer_.size()) {
        counter_low_ += buffer_.size();
        counter_high_ += counter_low_ < buffer_.size();
        compress(in, false);
      }
    }
    const size_t take = size < buffer_.size() - buffered_ ? size : buffer_.size() - buffered_;
    std::memcpy(buffer_.data() + buffered_, in, take);
    buffered_ += take;
    in += take;
    size -= take;
  }
}

Blake2b512::Digest Blake2b512::finish() {
  counter_low_ += buffered_;
  counter_high_ += counter_low_ < buffered_;
  std::memset(buffer_.data() + buffered_, 0, buffer_.size() - buffered_);
  compress(buffer_.data(), true);
  Digest out;
  for (int i = 0; i < 8; ++i) store_le64(out.data() + 8 * i, state_[i]);
  return out;
}

}  // namespace qor::crypto
