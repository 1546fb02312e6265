// Scalars modulo L = 2^252 + 27742317777372353535851937790883648493, the order of Ed25519's
// base point.
#pragma once

#include <array>
#include <cstdint>

#include "common/crypto/edwards25519.h"

namespace qor::crypto {

// A 64-byte little-endian number (a SHA-512 digest) reduced modulo L.
Scalar reduce_scalar(const std::array<uint8_t, 64>& wide);

// True when the 32-byte little-endian value is below L: RFC 8032 refuses any other S.
bool scalar_is_canonical(const uint8_t* bytes);

}  // namespace qor::crypto
