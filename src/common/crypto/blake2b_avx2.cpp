// BLAKE2b's compression function with AVX2: the sixteen state words as four rows of four in
// 256-bit registers, so that each step mixes the four columns (then the four diagonals) at once.
// Only the functions below are compiled for AVX2; Blake2b512 calls them where the processor and
// the system run AVX2 (avx2_usable), never otherwise.
#include "common/crypto/blake2b_compress.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <utility>

#define QOR_AVX2 __attribute__((target("avx2")))
#define QOR_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace qor::crypto::blake2b {
namespace {

// Right rotations of each 64-bit word: by 32 swaps its halves, by 24 and 16 moves whole bytes
// (one byte shuffle), by 63 is a left rotation by 1.
QOR_AVX2_INLINE __m256i rotr32(__m256i x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }

QOR_AVX2_INLINE __m256i rotr24(__m256i x) {
  const __m256i bytes = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4, 5, 6, 7, 0, 1, 2,
                                         11, 12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, bytes);
}

QOR_AVX2_INLINE __m256i rotr16(__m256i x) {
  const __m256i bytes = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3, 4, 5, 6, 7, 0, 1,
                                         10, 11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, bytes);
}

QOR_AVX2_INLINE __m256i rotr63(__m256i x) { return _mm256_or_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x)); }

// The mixing function G on four columns (or diagonals) at once: lane i of a, b, c, d is one
// G's four words, lane i of x and y its two message words. The message word is added to `a`
// first, so that the sum waits on `b`, the last word of the step before, for one addition only.
QOR_AVX2_INLINE void mix(__m256i& a, __m256i& b, __m256i& c, __m256i& d, __m256i x, __m256i y) {
  a = _mm256_add_epi64(_mm256_add_epi64(a, x), b);
  d = rotr32(_mm256_xor_si256(d, a));
  c = _mm256_add_epi64(c, d);
  b = rotr24(_mm256_xor_si256(b, c));
  a = _mm256_add_epi64(_mm256_add_epi64(a, y), b);
  d = rotr16(_mm256_xor_si256(d, a));
  c = _mm256_add_epi64(c, d);
  b = rotr63(_mm256_xor_si256(b, c));
}

// From columns to diagonals and back. Row 2 stays: it is the last one a step computes, so the
// next step can start on it at once while the other rows are still being turned (a lane
// permutation takes three cycles). Lane j then holds the diagonal that starts in column j - 1:
// (v3, v4, v9, v14), (v0, v5, v10, v15), (v1, v6, v11, v12), (v2, v7, v8, v13).
QOR_AVX2_INLINE void to_diagonals(__m256i& a, __m256i& c, __m256i& d) {
  a = _mm256_permute4x64_epi64(a, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(0, 3, 2, 1));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(1, 0, 3, 2));
}

QOR_AVX2_INLINE void to_columns(__m256i& a, __m256i& c, __m256i& d) {
  a = _mm256_permute4x64_epi64(a, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(2, 1, 0, 3));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(1, 0, 3, 2));
}

// Message words A and B as one 128-bit pair, taken from the block loaded as eight pairs
// (p[k] = words 2k and 2k + 1): one instruction, chosen by where A and B sit.
template <int A, int B>
QOR_AVX2_INLINE __m128i pair(const __m128i* p) {
  static_assert(A != B);
  if constexpr (A / 2 == B / 2) {
    if constexpr (A % 2 == 0)
      return p[A / 2];
    else
      return _mm_shuffle_epi32(p[A / 2], _MM_SHUFFLE(1, 0, 3, 2));
  } else if constexpr (A % 2 == 0 && B % 2 == 0) {
    return _mm_unpacklo_epi64(p[A / 2], p[B / 2]);
  } else if constexpr (A % 2 == 1 && B % 2 == 1) {
    return _mm_unpackhi_epi64(p[A / 2], p[B / 2]);
  } else if constexpr (A % 2 == 0) {
    return _mm_blend_epi32(p[A / 2], p[B / 2], 0b1100);
  } else {
    return _mm_alignr_epi8(p[B / 2], p[A / 2], 8);
  }
}

// Message words (A, B, C, D) in lanes 0 to 3.
template <int A, int B, int C, int D>
QOR_AVX2_INLINE __m256i words(const __m128i* p) {
  const __m128i low = pair<A, B>(p), high = pair<C, D>(p);  // apart: Clang's intrinsic is a macro
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Column i takes message words s[2i] and s[2i + 1], diagonal i s[8 + 2i] and s[9 + 2i]; the
// diagonals sit in lanes 3, 0, 1, 2.
template <size_t R>
QOR_AVX2_INLINE void round(__m256i& a, __m256i& b, __m256i& c, __m256i& d, const __m128i* p) {
  constexpr auto& s = kSigma[R];
  mix(a, b, c, d, words<s[0], s[2], s[4], s[6]>(p), words<s[1], s[3], s[5], s[7]>(p));
  to_diagonals(a, c, d);
  mix(a, b, c, d, words<s[14], s[8], s[10], s[12]>(p), words<s[15], s[9], s[11], s[13]>(p));
  to_columns(a, c, d);
}

template <size_t... R>
QOR_AVX2_INLINE void run_rounds(__m256i& a, __m256i& b, __m256i& c, __m256i& d, const __m128i* p,
                                std::index_sequence<R...>) {
  (round<R>(a, b, c, d, p), ...);
}

}  // namespace

bool avx2_usable() {
  __builtin_cpu_init();  // in case this runs before the run-time library's own constructors
  // Also false where the system does not save the 256-bit registers (XGETBV), as libgcc checks.
  return __builtin_cpu_supports("avx2");
}

QOR_AVX2 void compress_avx2(uint64_t* h, uint64_t* t, const uint8_t* blocks, size_t count, uint64_t increment,
                            bool last) {
  const __m256i iv_low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kIv));
  const __m256i iv_high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kIv + 4));
  __m256i h_low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h));
  __m256i h_high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 4));
  uint64_t t0 = t[0], t1 = t[1];
  for (size_t n = 0; n < count; ++n, blocks += kBlockSize) {
    t0 += increment;
    t1 += t0 < increment;
    __m128i p[8];
    for (int k = 0; k < 8; ++k) p[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * k));
    const long long final_flag = last && n + 1 == count ? -1 : 0;
    __m256i a = h_low, b = h_high, c = iv_low;
    __m256i d = _mm256_xor_si256(
        iv_high, _mm256_set_epi64x(0, final_flag, static_cast<long long>(t1), static_cast<long long>(t0)));
    run_rounds(a, b, c, d, p, std::make_index_sequence<12>());
    h_low = _mm256_xor_si256(h_low, _mm256_xor_si256(a, c));
    h_high = _mm256_xor_si256(h_high, _mm256_xor_si256(b, d));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(h), h_low);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + 4), h_high);
  t[0] = t0;
  t[1] = t1;
}

}  // namespace qor::crypto::blake2b

#else

namespace qor::crypto::blake2b {

bool avx2_usable() { return false; }

void compress_avx2(uint64_t* h, uint64_t* t, const uint8_t* blocks, size_t count, uint64_t increment, bool last) {
  compress_portable(h, t, blocks, count, increment, last);
}

}  // namespace qor::crypto::blake2b

#endif
