#include "common/crypto/ed25519.h"

#include <cstring>
#include <optional>

#include "common/crypto/edwards25519.h"
#include "common/crypto/scalar25519.h"
#include "common/crypto/sha512.h"

namespace qor::crypto {

bool ed25519_verify(const uint8_t* public_key, const uint8_t* signature, const void* message, size_t size) {
  const uint8_t* r = signature;
  const uint8_t* s = signature + 32;
  if (!scalar_is_canonical(s)) return false;
  std::optional<EdwardsPoint> a = decode_point(public_key);
  if (!a) return false;
  // k = SHA-512(R || A || M) mod L; the check [S]B = R + [k]A, as R = [S]B + [k](-A) compared
  // by its encoding, so that R itself never needs decoding.
  Sha512 hash;
  hash.update(r, 32);
  hash.update(public_key, 32);
  hash.update(message, size);
  const Scalar k = reduce_scalar(hash.finish());
  Scalar s_scalar;
  std::memcpy(s_scalar.data(), s, 32);
  const FieldBytes expected = encode_point(double_scalar_multiply(s_scalar, k, negate_point(*a)));
  return std::memcmp(expected.data(), r, 32) == 0;
}

}  // namespace qor::crypto
