// The stored form of a float section: pieces of 1 MiB, each in byte-plane order (byte 0 of
// every 4-byte word, then byte 1, 2, 3), its last L mod 4 bytes unchanged. Grouping the bytes
// of float32 values by significance is what lets zstd find their repetitions.
#pragma once

#include <cstddef>

namespace qor {

inline constexpr size_t kFloatPiece = 1048576;

// stored[j*k + i] = piece[4i + j], k = n / 4; the tail is copied. `out` must not alias `in`.
void to_byte_planes(const unsigned char* in, unsigned char* out, size_t n);
// The inverse: out[4i + j] = stored[j*k + i].
void from_byte_planes(const unsigned char* in, unsigned char* out, size_t n);

}  // namespace qor
