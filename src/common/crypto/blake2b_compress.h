// BLAKE2b's compression function (RFC 7693, 3.2), inside the crypto folder only: the constants,
// the portable version and the AVX2 one that Blake2b512 picks at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor::crypto::blake2b {

inline constexpr uint64_t kIv[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                                    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// The message schedule of the twelve rounds (rounds 10 and 11 repeat 0 and 1).
inline constexpr uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

inline constexpr size_t kBlockSize = 128;

// Compresses `count` consecutive blocks of 128 bytes into the chain value `h`. Before each block
// `increment` is added to the 128-bit byte counter `t` (t[0] low, t[1] high); with `last`, the
// last of the blocks is compressed as the message's final one. One call per run of blocks, so
// that the chain value can stay in registers from block to block.
using CompressFunction = void (*)(uint64_t* h, uint64_t* t, const uint8_t* blocks, size_t count, uint64_t increment,
                                  bool last);

void compress_portable(uint64_t* h, uint64_t* t, const uint8_t* blocks, size_t count, uint64_t increment, bool last);

// Whether this build has the AVX2 version and this processor and system can run it.
bool avx2_usable();
// Call only where avx2_usable().
void compress_avx2(uint64_t* h, uint64_t* t, const uint8_t* blocks, size_t count, uint64_t increment, bool last);

}  // namespace qor::crypto::blake2b
