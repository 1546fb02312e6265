/*
 * Converts between 4-byte words and four consecutive planes of k = n / 4 bytes; the two functions
 * undo each other when given the same n.
 */
#include "payload/byte_planes.h"

#include <cstring>

namespace qor {

void to_byte_planes(const unsigned char* in, unsigned char* out, size_t n) {
  // For n = 10, k is 2: the planes start at 0, 2, 4 and 6, and bytes 8 and 9 are copied as they
  // are.
  size_t k = n / 4;
  for (size_t i = 0; i < k; ++i) {
    out[i] = in[4 * i];
    out[k + i] = in[4 * i + 1];
    out[2 * k + i] = in[4 * i + 2];
    out[3 * k + i] = in[4 * i + 3];
  }
  if (n > 4 * k) std::memcpy(out + 4 * k, in + 4 * k, n - 4 * k);
}

void from_byte_planes(const unsigned char* in, unsigned char* out, size_t n) {
  size_t k = n / 4;
  const unsigned char* p0 = in;
  const unsigned char* p1 = in + k;
  const unsigned char* p2 = in + 2 * k;
  const unsigned char* p3 = in + 3 * k;
  for (size_t i = 0; i < k; ++i) {
    out[4 * i] = p0[i];
    out[4 * i + 1] = p1[i];
    out[4 * i + 2] = p2[i];
    out[4 * i + 3] = p3[i];
  }
  if (n > 4 * k) std::memcpy(out + 4 * k, in + 4 * k, n - 4 * k);
}

}  // namespace qor
