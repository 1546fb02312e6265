// Points of the twisted Edwards curve of Ed25519 (-x^2 + y^2 = 1 + d x^2 y^2 over GF(2^255 - 19)),
// in extended coordinates, with the encoding of RFC 8032. Variable time: verification only.
#pragma once

#include <cstdint>
#include <optional>

#include "common/crypto/field25519.h"

namespace qor::crypto {

// x = X/Z, y = Y/Z, x*y = T/Z.
struct EdwardsPoint {
  FieldElement x, y, z, t;
};

using Scalar = std::array<uint8_t, 32>;  // little-endian

EdwardsPoint identity_point();
// The generator B of RFC 8032 (y = 4/5, x even).
const EdwardsPoint& base_point();

// RFC 8032's decoding: none for a y of 2^255 - 19 or more, for a y with no x on the curve,
// and for x = 0 with the sign bit set.
std::optional<EdwardsPoint> decode_point(const uint8_t* bytes);
FieldBytes encode_point(const EdwardsPoint& p);

// The complete addition law: also right for p == q and for the identity.
EdwardsPoint add_points(const EdwardsPoint& p, const EdwardsPoint& q);
EdwardsPoint negate_point(const EdwardsPoint& p);

// [a]B + [b]P.
EdwardsPoint double_scalar_multiply(const Scalar& a, const Scalar& b, const EdwardsPoint& p);

}  // namespace qor::crypto
