// Differential: BLAKE2b-512 of the input with the portable compression function and with the
// AVX2 one (where the processor runs it), each fed whole and in pieces whose size the first
// byte chooses (1 to 766 bytes, so runs of blocks start and end anywhere). All must agree.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "common/crypto/blake2b.h"

namespace {

using qor::crypto::Blake2b512;

Blake2b512::Digest digest(Blake2b512::Engine engine, const uint8_t* data, size_t size, size_t piece) {
  Blake2b512 hash(engine);
  for (size_t at = 0; at < size; at += piece) hash.update(data + at, std::min(piece, size - at));
  return hash.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t piece = size > 0 ? size_t{data[0]} * 3 + 1 : 1;
  Blake2b512 whole(Blake2b512::Engine::portable);
  whole.update(data, size);
  const Blake2b512::Digest expected = whole.finish();
  if (digest(Blake2b512::Engine::portable, data, size, piece) != expected) std::abort();
  if (Blake2b512::available(Blake2b512::Engine::avx2)) {
    if (digest(Blake2b512::Engine::avx2, data, size, size > 0 ? size : 1) != expected) std::abort();
    if (digest(Blake2b512::Engine::avx2, data, size, piece) != expected) std::abort();
  }
  return 0;
}
