// Arithmetic in GF(2^255 - 19), the field of Curve25519, in five limbs of 51 bits. Every
// operation returns its result carried (limbs below 2^52), which every operation accepts.
// Variable time: the setup only verifies public signatures with public keys.
#pragma once

#include <array>
#include <cstdint>

namespace qor::crypto {

struct FieldElement {
  std::array<uint64_t, 5> limb{};
};

using FieldBytes = std::array<uint8_t, 32>;

FieldElement fe_from_int(uint32_t value);
// The low 255 bits of `bytes` (little-endian); the top bit is ignored and the value is not
// reduced, so 2^255 - 19 and above read as their remainders.
FieldElement fe_from_bytes(const uint8_t* bytes);
// The unique representative below 2^255 - 19, little-endian.
FieldBytes fe_to_bytes(const FieldElement& f);

FieldElement fe_add(const FieldElement& f, const FieldElement& g);
FieldElement fe_sub(const FieldElement& f, const FieldElement& g);
FieldElement fe_mul(const FieldElement& f, const FieldElement& g);
FieldElement fe_neg(const FieldElement& f);
// f^e, e little-endian in 32 bytes.
FieldElement fe_pow(const FieldElement& f, const FieldBytes& exponent);
FieldElement fe_invert(const FieldElement& f);

bool fe_equal(const FieldElement& f, const FieldElement& g);
bool fe_is_zero(const FieldElement& f);
// The low bit of the reduced value: the "sign" of an x coordinate.
bool fe_is_odd(const FieldElement& f);

}  // namespace qor::crypto
