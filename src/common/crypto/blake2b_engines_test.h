// For the tests: BLAKE2b-512 with one named compression function, default-constructible like
// the other hashes, so that one test template runs against each.
#pragma once

#include "common/crypto/blake2b.h"

namespace qor::crypto {

template <Blake2b512::Engine E>
struct Blake2b512With : Blake2b512 {
  static constexpr Blake2b512::Engine kEngine = E;
  Blake2b512With() : Blake2b512(E) {}
};

using Blake2b512Portable = Blake2b512With<Blake2b512::Engine::portable>;
using Blake2b512Avx2 = Blake2b512With<Blake2b512::Engine::avx2>;

}  // namespace qor::crypto
