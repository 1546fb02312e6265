#include "common/crypto/blake2b.h"

#include <cstring>
#include <utility>

#include "common/crypto/blake2b_compress.h"
#include "common/crypto/bytes.h"

namespace qor::crypto {
namespace blake2b {
namespace {

// GCC and Clang turn this form into one rotate instruction.
constexpr uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

template <int A, int B, int C, int D>
inline void mix(uint64_t* v, uint64_t x, uint64_t y) {
  v[A] = v[A] + v[B] + x;
  v[D] = rotr(v[D] ^ v[A], 32);
  v[C] = v[C] + v[D];
  v[B] = rotr(v[B] ^ v[C], 24);
  v[A] = v[A] + v[B] + y;
  v[D] = rotr(v[D] ^ v[A], 16);
  v[C] = v[C] + v[D];
  v[B] = rotr(v[B] ^ v[C], 63);
}

// One round with its message schedule known at compile time, so that every index is a constant
// and the state can live in registers.
template <size_t R>
inline void round(uint64_t* v, const uint64_t* m) {
  constexpr const uint8_t* s = kSigma[R];
  mix<0, 4, 8, 12>(v, m[s[0]], m[s[1]]);
  mix<1, 5, 9, 13>(v, m[s[2]], m[s[3]]);
  mix<2, 6, 10, 14>(v, m[s[4]], m[s[5]]);
  mix<3, 7, 11, 15>(v, m[s[6]], m[s[7]]);
  mix<0, 5, 10, 15>(v, m[s[8]], m[s[9]]);
  mix<1, 6, 11, 12>(v, m[s[10]], m[s[11]]);
  mix<2, 7, 8, 13>(v, m[s[12]], m[s[13]]);
  mix<3, 4, 9, 14>(v, m[s[14]], m[s[15]]);
}

template <size_t... R>
inline void run_rounds(uint64_t* v, const uint64_t* m, std::index_sequence<R...>) {
  (round<R>(v, m), ...);
}

}  // namespace

void compress_portable(uint64_t* h, uint64_t* t, const uint8_t* blocks, size_t count, uint64_t increment, bool last) {
  for (size_t b = 0; b < count; ++b, blocks += kBlockSize) {
    t[0] += increment;
    t[1] += t[0] < increment;
    uint64_t m[16], v[16];
    for (int i = 0; i < 16; ++i) m[i] = load_le64(blocks + 8 * i);
    for (int i = 0; i < 8; ++i) {
      v[i] = h[i];
      v[i + 8] = kIv[i];
    }
    v[12] ^= t[0];
    v[13] ^= t[1];
    if (last && b + 1 == count) v[14] = ~v[14];
    run_rounds(v, m, std::make_index_sequence<12>());
    for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
  }
}

}  // namespace blake2b

namespace {

blake2b::CompressFunction fastest_compress() {
  // Decided once: the processor does not change under a running program.
  static const blake2b::CompressFunction chosen =
      blake2b::avx2_usable() ? blake2b::compress_avx2 : blake2b::compress_portable;
  return chosen;
}

}  // namespace

bool Blake2b512::available(Engine engine) { return engine != Engine::avx2 || blake2b::avx2_usable(); }

Blake2b512::Blake2b512(Engine engine)
    : compress_(engine == Engine::portable || !available(engine) ? blake2b::compress_portable : fastest_compress()) {
  for (int i = 0; i < 8; ++i) state_[i] = blake2b::kIv[i];
  // Parameter block: digest length 64, no key, fan-out 1, depth 1.
  state_[0] ^= 0x01010000 ^ kDigestSize;
}

void Blake2b512::update(const void* data, size_t size) {
  const auto* in = static_cast<const uint8_t*>(data);
  // The last block is compressed differently, so a full block waits until more input comes;
  // whole blocks of the input are compressed where they are, all but the last.
  while (size > 0) {
    if (buffered_ == buffer_.size()) {
      compress_(state_.data(), counter_, buffer_.data(), 1, buffer_.size(), false);
      buffered_ = 0;
    }
    if (buffered_ == 0 && size > buffer_.size()) {
      const size_t blocks = (size - 1) / buffer_.size();
      compress_(state_.data(), counter_, in, blocks, buffer_.size(), false);
      in += blocks * buffer_.size();
      size -= blocks * buffer_.size();
    }
    const size_t take = size < buffer_.size() - buffered_ ? size : buffer_.size() - buffered_;
    std::memcpy(buffer_.data() + buffered_, in, take);
    buffered_ += take;
    in += take;
    size -= take;
  }
}

Blake2b512::Digest Blake2b512::finish() {
  std::memset(buffer_.data() + buffered_, 0, buffer_.size() - buffered_);
  compress_(state_.data(), counter_, buffer_.data(), 1, buffered_, true);
  Digest out;
  for (int i = 0; i < 8; ++i) store_le64(out.data() + 8 * i, state_[i]);
  return out;
}

}  // namespace qor::crypto
