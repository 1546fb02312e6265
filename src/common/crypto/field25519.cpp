#include "common/crypto/field25519.h"

#include "common/crypto/bytes.h"

namespace qor::crypto {
namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr uint64_t kMask = (uint64_t{1} << 51) - 1;

// p - 2, the exponent of the inverse (Fermat).
constexpr FieldBytes kPMinus2 = {0xeb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

// One pass of carries from each limb into the next; the carry out of the top limb is 2^255,
// which is 19 modulo p.
FieldElement carried(std::array<uint64_t, 5> h) {
  for (int i = 0; i < 4; ++i) {
    h[i + 1] += h[i] >> 51;
    h[i] &= kMask;
  }
  h[0] += 19 * (h[4] >> 51);
  h[4] &= kMask;
  return FieldElement{h};
}

}  // namespace

FieldElement fe_from_int(uint32_t value) { return FieldElement{{value, 0, 0, 0, 0}}; }

FieldElement fe_from_bytes(const uint8_t* bytes) {
  const uint64_t w0 = load_le64(bytes), w1 = load_le64(bytes + 8), w2 = load_le64(bytes + 16),
                 w3 = load_le64(bytes + 24) & 0x7fffffffffffffff;
  return FieldElement{{w0 & kMask, ((w0 >> 51) | (w1 << 13)) & kMask, ((w1 >> 38) | (w2 << 26)) & kMask,
                       ((w2 >> 25) | (w3 << 39)) & kMask, w3 >> 12}};
}

FieldBytes fe_to_bytes(const FieldElement& f) {
  // Two passes leave every limb below 2^51 but the lowest, which may exceed it by less than
  // 19 * 2: the value is then below 2p, and one conditional subtraction of p finishes.
  std::array<uint64_t, 5> h = carried(carried(f.limb).limb).limb;
  uint64_t q = (h[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (h[i] + q) >> 51;
  // q is 1 exactly when the value is p or more: add 19 and drop 2^255.
  h[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    h[i + 1] += h[i] >> 51;
    h[i] &= kMask;
  }
  h[4] &= kMask;
  FieldBytes out;
  store_le64(out.data(), h[0] | (h[1] << 51));
  store_le64(out.data() + 8, (h[1] >> 13) | (h[2] << 38));
  store_le64(out.data() + 16, (h[2] >> 26) | (h[3] << 25));
  store_le64(out.data() + 24, (h[3] >> 39) | (h[4] << 12));
  return out;
}

FieldElement fe_add(const FieldElement& f, const FieldElement& g) {
  std::array<uint64_t, 5> h;
  for (int i = 0; i < 5; ++i) h[i] = f.limb[i] + g.limb[i];
  return carried(h);
}

FieldElement fe_sub(const FieldElement& f, const FieldElement& g) {
  // Adds 4p first so that no limb goes below zero (g's limbs are below 2^52 < 4p's).
  constexpr uint64_t kFourPLow = 4 * (kMask - 18), kFourP = 4 * kMask;
  std::array<uint64_t, 5> h;
  h[0] = f.limb[0] + kFourPLow - g.limb[0];
  for (int i = 1; i < 5; ++i) h[i] = f.limb[i] + kFourP - g.limb[i];
  return carried(h);
}

FieldElement fe_neg(const FieldElement& f) { return fe_sub(FieldElement{}, f); }

FieldElement fe_mul(const FieldElement& f, const FieldElement& g) {
  const uint64_t* a = f.limb.data();
  const uint64_t* b = g.limb.data();
  // A limb that passes 2^255 comes back multiplied by 19.
  const uint64_t b1 = 19 * b[1], b2 = 19 * b[2], b3 = 19 * b[3], b4 = 19 * b[4];
  Wide r0 = Wide{a[0]} * b[0] + Wide{a[1]} * b4 + Wide{a[2]} * b3 + Wide{a[3]} * b2 + Wide{a[4]} * b1;
  Wide r1 = Wide{a[0]} * b[1] + Wide{a[1]} * b[0] + Wide{a[2]} * b4 + Wide{a[3]} * b3 + Wide{a[4]} * b2;
  Wide r2 = Wide{a[0]} * b[2] + Wide{a[1]} * b[1] + Wide{a[2]} * b[0] + Wide{a[3]} * b4 + Wide{a[4]} * b3;
  Wide r3 = Wide{a[0]} * b[3] + Wide{a[1]} * b[2] + Wide{a[2]} * b[1] + Wide{a[3]} * b[0] + Wide{a[4]} * b4;
  Wide r4 = Wide{a[0]} * b[4] + Wide{a[1]} * b[3] + Wide{a[2]} * b[2] + Wide{a[3]} * b[1] + Wide{a[4]} * b[0];
  std::array<uint64_t, 5> h;
  r1 += r0 >> 51;
  h[0] = static_cast<uint64_t>(r0) & kMask;
  r2 += r1 >> 51;
  h[1] = static_cast<uint64_t>(r1) & kMask;
  r3 += r2 >> 51;
  h[2] = static_cast<uint64_t>(r2) & kMask;
  r4 += r3 >> 51;
  h[3] = static_cast<uint64_t>(r3) & kMask;
  // Inputs below 2^52 keep r4 below 2^107, so this carry times 19 fits 64 bits.
  h[0] += 19 * static_cast<uint64_t>(r4 >> 51);
  h[4] = static_cast<uint64_t>(r4) & kMask;
  return carried(h);
}

FieldElement fe_pow(const FieldElement& f, const FieldBytes& exponent) {
  FieldElement result = fe_from_int(1);
  for (int bit = 255; bit >= 0; --bit) {
    result = fe_mul(result, result);
    if ((exponent[bit / 8] >> (bit % 8)) & 1) result = fe_mul(result, f);
  }
  return result;
}

FieldElement fe_invert(const FieldElement& f) { return fe_pow(f, kPMinus2); }

bool fe_equal(const FieldElement& f, const FieldElement& g) { return fe_to_bytes(f) == fe_to_bytes(g); }

bool fe_is_zero(const FieldElement& f) { return fe_to_bytes(f) == FieldBytes{}; }

bool fe_is_odd(const FieldElement& f) { return fe_to_bytes(f)[0] & 1; }

}  // namespace qor::crypto
