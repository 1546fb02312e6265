/*
 * Turns 32-byte encodings into points of the curve -x^2 + y^2 = 1 + d x^2 y^2, adds them and
 * encodes them again. A point is held as X, Y, Z and T, with x = X / Z, y = Y / Z and T = XY / Z,
 * so additions need no division and encoding pays for one. Decoding and adding share constants
 * that are computed at first use.
 */
#include "common/crypto/edwards25519.h"

namespace qor::crypto {
namespace {

// (p - 5) / 8 and (p - 1) / 4, little-endian.
constexpr FieldBytes kSqrtExponent = {0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f};
constexpr FieldBytes kQuarterExponent = {0xfb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x1f};

// The curve's constants, derived from their definitions once rather than written out as limbs.
struct Constants {
  FieldElement d;        // -121665 / 121666
  FieldElement d2;       // 2d
  FieldElement sqrt_m1;  // 2^((p - 1) / 4), a square root of -1
  EdwardsPoint base;
};

// Takes the constants as an argument because constants() calls it while they are still being
// computed: d and sqrt_m1 are set by then, base is not.
std::optional<EdwardsPoint> decode_with(const Constants& c, const uint8_t* bytes) {
  FieldBytes y_bytes;
  for (int i = 0; i < 32; ++i) y_bytes[i] = bytes[i];
  y_bytes[31] &= 0x7f;
  const bool x_odd = bytes[31] >> 7;
  const FieldElement y = fe_from_bytes(y_bytes.data());
  if (fe_to_bytes(y) != y_bytes) return std::nullopt;  // y >= p
  // x^2 = u / v with u = y^2 - 1, v = d y^2 + 1; the candidate root u v^3 (u v^7)^((p-5)/8).
  const FieldElement one = fe_from_int(1);
  const FieldElement y2 = fe_mul(y, y);
  const FieldElement u = fe_sub(y2, one);
  const FieldElement v = fe_add(fe_mul(c.d, y2), one);
  const FieldElement v3 = fe_mul(fe_mul(v, v), v);
  const FieldElement v7 = fe_mul(fe_mul(v3, v3), v);
  FieldElement x = fe_mul(fe_mul(u, v3), fe_pow(fe_mul(u, v7), kSqrtExponent));
  const FieldElement vx2 = fe_mul(v, fe_mul(x, x));
  if (!fe_equal(vx2, u)) {
    if (!fe_equal(vx2, fe_neg(u))) return std::nullopt;  // u / v is not a square
    // The candidate may solve v x^2 = -u instead, and sqrt_m1 squared is -1, which turns the sign:
    // for y = 0, u = -1, v = 1 and x = 1.
    x = fe_mul(x, c.sqrt_m1);
  }
  if (fe_is_zero(x) && x_odd) return std::nullopt;
  // p is odd, so x and p - x differ in parity and one of them fits the bit.
  if (fe_is_odd(x) != x_odd) x = fe_neg(x);
  return EdwardsPoint{x, y, one, fe_mul(x, y)};
}

const Constants& constants() {
  static const Constants c = [] {
    Constants k;
    k.d = fe_neg(fe_mul(fe_from_int(121665), fe_invert(fe_from_int(121666))));
    k.d2 = fe_add(k.d, k.d);
    k.sqrt_m1 = fe_pow(fe_from_int(2), kQuarterExponent);
    FieldBytes base_y;  // 4/5 = 0x6666...6658, x even
    base_y.fill(0x66);
    base_y[0] = 0x58;
    k.base = *decode_with(k, base_y.data());
    return k;
  }();
  return c;
}

}  // namespace

EdwardsPoint identity_point() { return EdwardsPoint{{}, fe_from_int(1), fe_from_int(1), {}}; }

const EdwardsPoint& base_point() { return constants().base; }

std::optional<EdwardsPoint> decode_point(const uint8_t* bytes) { return decode_with(constants(), bytes); }

FieldBytes encode_point(const EdwardsPoint& p) {
  const FieldElement z_inverse = fe_invert(p.z);
  FieldBytes out = fe_to_bytes(fe_mul(p.y, z_inverse));
  if (fe_is_odd(fe_mul(p.x, z_inverse))) out[31] |= 0x80;
  return out;
}

// Also holds for equal points and the neutral one, so doubling needs no formula of its own. (x, y,
// 1, xy) plus (0, 1, 1, 0) gives (4x, 4y, 4, 4xy), the same point.
EdwardsPoint add_points(const EdwardsPoint& p, const EdwardsPoint& q) {
  const FieldElement a = fe_mul(fe_sub(p.y, p.x), fe_sub(q.y, q.x));
  const FieldElement b = fe_mul(fe_add(p.y, p.x), fe_add(q.y, q.x));
  const FieldElement c = fe_mul(fe_mul(p.t, constants().d2), q.t);
  const FieldElement zz = fe_mul(p.z, q.z);
  const FieldElement d = fe_add(zz, zz);
  const FieldElement e = fe_sub(b, a), f = fe_sub(d, c), g = fe_add(d, c), h = fe_add(b, a);
  return EdwardsPoint{fe_mul(e, f), fe_mul(g, h), fe_mul(f, g), fe_mul(e, h)};
}

EdwardsPoint negate_point(const EdwardsPoint& p) { return EdwardsPoint{fe_neg(p.x), p.y, p.z, fe_neg(p.t)}; }

// Goes through both scalars from the top bit down with shared doublings. For a = 2 and b = 1, bit
// 1 leaves B, and bit 0 doubles it and adds p: 2B + p.
EdwardsPoint double_scalar_multiply(const Scalar& a, const Scalar& b, const EdwardsPoint& p) {
  const EdwardsPoint& base = base_point();
  EdwardsPoint r = identity_point();
  for (int bit = 255; bit >= 0; --bit) {
    r = add_points(r, r);
    if ((a[bit / 8] >> (bit % 8)) & 1) r = add_points(r, base);
    if ((b[bit / 8] >> (bit % 8)) & 1) r = add_points(r, p);
  }
  return r;
}

}  // namespace qor::crypto
