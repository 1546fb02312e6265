#include "common/crypto/scalar25519.h"

namespace qor::crypto {
namespace {

constexpr std::array<uint8_t, 32> kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                            0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

}  // namespace

Scalar reduce_scalar(const std::array<uint8_t, 64>& wide) {
  // Byte-sized digits in signed 64-bit words. Each digit from the top down is folded away
  // with 2^252 = -(L - 2^252) (mod L): digit i stands for x * 2^(8i) = 16x * 2^(8(i-32)) * 2^252.
  int64_t x[64];
  for (int i = 0; i < 64; ++i) x[i] = wide[i];
  for (int i = 63; i >= 32; --i) {
    int64_t carry = 0;
    int j = i - 32;
    for (; j < i - 12; ++j) {
      x[j] += carry - 16 * x[i] * kOrder[j - (i - 32)];
      carry = (x[j] + 128) >> 8;  // signed digits in [-128, 128)
      x[j] -= carry * 256;
    }
    x[j] += carry;
    x[i] = 0;
  }
  // What is left lies below 2^256 give or take; fold the bits above 2^252 away once more, then
  // make every digit a byte again.
  int64_t carry = 0;
  for (int j = 0; j < 32; ++j) {
    x[j] += carry - (x[31] >> 4) * kOrder[j];
    carry = x[j] >> 8;
    x[j] &= 255;
  }
  for (int j = 0; j < 32; ++j) x[j] -= carry * kOrder[j];
  Scalar out;
  for (int i = 0; i < 32; ++i) {
    x[i + 1] += x[i] >> 8;
    out[i] = static_cast<uint8_t>(x[i] & 255);
  }
  return out;
}

bool scalar_is_canonical(const uint8_t* bytes) {
  for (int i = 31; i >= 0; --i) {
    if (bytes[i] != kOrder[i]) return bytes[i] < kOrder[i];
  }
  return false;  // equal to L
}

}  // namespace qor::crypto
