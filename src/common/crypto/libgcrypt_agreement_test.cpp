// The own hashes and Ed25519 verification against libgcrypt, the library the pack tool signs
// with, on seeded random inputs: digests of random lengths fed in random pieces, signatures
// that libgcrypt makes, and the same signatures with one bit changed. Native only.
// Where the two differ on purpose: libgcrypt 1.10 accepts an S of L or more, RFC 8032 does not.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "common/crypto/blake2b.h"
#include "common/crypto/blake2b_engines_test.h"
#include "common/crypto/ed25519.h"
#include "common/crypto/sha256.h"
#include "common/crypto/sha512.h"

namespace qor::crypto {
namespace {

using Bytes = std::vector<uint8_t>;

class AgainstLibgcrypt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }

  std::mt19937_64 random_{20261214};

  Bytes random_bytes(size_t n) {
    Bytes out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random_());
    return out;
  }
};

Bytes libgcrypt_digest(int algorithm, const Bytes& message) {
  Bytes out(gcry_md_get_algo_dlen(algorithm));
  gcry_md_hash_buffer(algorithm, out.data(), message.data(), message.size());
  return out;
}

// Feeds the message in the pieces that end at `cuts` (ascending), then the rest.
template <class Hash>
Bytes own_digest(const Bytes& message, const std::vector<size_t>& cuts) {
  Hash hash;
  size_t at = 0;
  for (size_t cut : cuts) {
    hash.update(message.data() + at, cut - at);
    at = cut;
  }
  hash.update(message.data() + at, message.size() - at);
  const auto digest = hash.finish();
  return Bytes(digest.begin(), digest.end());
}

TEST_F(AgainstLibgcrypt, HashesOfRandomLengthsInRandomPieces) {
  struct Algorithm {
    const char* name;
    int libgcrypt;
    std::function<Bytes(const Bytes&, const std::vector<size_t>&)> own;
  };
  std::vector<Algorithm> algorithms = {
      {"SHA-256", GCRY_MD_SHA256, own_digest<Sha256>},
      {"SHA-512", GCRY_MD_SHA512, own_digest<Sha512>},
      {"BLAKE2b-512, portable", GCRY_MD_BLAKE2B_512, own_digest<Blake2b512Portable>},
  };
  // Only where this processor runs it (Blake2b512 would quietly use the portable one).
  if (Blake2b512::available(Blake2b512::Engine::avx2))
    algorithms.push_back({"BLAKE2b-512, AVX2", GCRY_MD_BLAKE2B_512, own_digest<Blake2b512Avx2>});
  else
    std::printf("no AVX2 here: BLAKE2b-512 checked with the portable compression only\n");
  for (int round = 0; round < 400; ++round) {
    // Every length up to 300 once, then longer ones up to 64 KiB.
    const size_t size = round <= 300 ? static_cast<size_t>(round) : random_() % 65536;
    const Bytes message = random_bytes(size);
    std::vector<size_t> cuts;
    if (size > 0) {
      for (int i = 0; i < 3; ++i) cuts.push_back(random_() % (size + 1));
      std::sort(cuts.begin(), cuts.end());
    }
    for (const Algorithm& a : algorithms) {
      ASSERT_EQ(a.own(message, cuts), libgcrypt_digest(a.libgcrypt, message)) << a.name << ", " << size << " bytes";
    }
  }
}

struct ReleaseSexp {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, ReleaseSexp>;

Sexp build(const char* format, auto... arguments) {
  gcry_sexp_t raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, format, arguments...) != 0) return nullptr;
  return Sexp(raw);
}

Bytes token_data(gcry_sexp_t from, const char* name) {
  Sexp token(gcry_sexp_find_token(from, name, 0));
  size_t length = 0;
  const char* data = token ? gcry_sexp_nth_data(token.get(), 1, &length) : nullptr;
  return data ? Bytes(data, data + length) : Bytes();
}

struct Signed {
  Bytes public_key, signature;
};

// libgcrypt's key for the 32-byte secret, and its signature of the message.
Signed libgcrypt_sign(const Bytes& secret, const Bytes& message) {
  Sexp key = build("(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))", 32, secret.data());
  gcry_ctx_t context = nullptr;
  EXPECT_EQ(gcry_mpi_ec_new(&context, key.get(), nullptr), 0u);
  gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", context, 1);
  unsigned bits = 0;
  const auto* q_bytes = static_cast<const uint8_t*>(gcry_mpi_get_opaque(q, &bits));
  Signed out{Bytes(q_bytes, q_bytes + bits / 8), {}};
  gcry_mpi_release(q);
  gcry_ctx_release(context);
  Sexp data =
      build("(data (flags eddsa) (hash-algo sha512) (value %b))", static_cast<int>(message.size()), message.data());
  gcry_sexp_t raw = nullptr;
  EXPECT_EQ(gcry_pk_sign(&raw, data.get(), key.get()), 0u);
  Sexp signature(raw);
  out.signature = token_data(signature.get(), "r");
  const Bytes s = token_data(signature.get(), "s");
  out.signature.insert(out.signature.end(), s.begin(), s.end());
  return out;
}

bool libgcrypt_verify(const Bytes& public_key, const Bytes& signature, const Bytes& message) {
  Sexp key = build("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", 32, public_key.data());
  Sexp data =
      build("(data (flags eddsa) (hash-algo sha512) (value %b))", static_cast<int>(message.size()), message.data());
  Sexp sig = build("(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32, signature.data() + 32);
  return key && data && sig && gcry_pk_verify(sig.get(), data.get(), key.get()) == 0;
}

bool own_verify(const Bytes& public_key, const Bytes& signature, const Bytes& message) {
  return ed25519_verify(public_key.data(), signature.data(), message.data(), message.size());
}

TEST_F(AgainstLibgcrypt, Ed25519SignaturesAndTheirNearMisses) {
  for (int round = 0; round < 64; ++round) {
    const Bytes secret = random_bytes(32);
    // Minisign signs 64-byte digests, and the signature with its trusted comment: both sizes.
    const Bytes message = random_bytes(round % 2 ? 64 : random_() % 2000);
    const Signed made = libgcrypt_sign(secret, message);
    ASSERT_EQ(made.public_key.size(), 32u);
    ASSERT_EQ(made.signature.size(), 64u);
    ASSERT_TRUE(own_verify(made.public_key, made.signature, message)) << "round " << round;

    struct Near {
      const char* what;
      Bytes key, signature, message;
    };
    std::vector<Near> near;
    Bytes changed = made.signature;
    const size_t signature_bit = random_() % 512;
    changed[signature_bit / 8] ^= static_cast<uint8_t>(1 << (signature_bit % 8));
    near.push_back({"a signature bit", made.public_key, changed, message});
    changed = made.public_key;
    const size_t key_bit = random_() % 256;
    changed[key_bit / 8] ^= static_cast<uint8_t>(1 << (key_bit % 8));
    near.push_back({"a key bit", changed, made.signature, message});
    if (!message.empty()) {
      changed = message;
      changed[random_() % changed.size()] ^= static_cast<uint8_t>(1 << (random_() % 8));
      near.push_back({"a message bit", made.public_key, made.signature, changed});
    }
    // S + L: the same scalar, not in its canonical form.
    changed = made.signature;
    static constexpr uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                           0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    unsigned carry = 0;
    for (size_t i = 0; i < 32; ++i) {
      const unsigned sum = changed[32 + i] + kOrder[i] + carry;
      changed[32 + i] = static_cast<uint8_t>(sum);
      carry = sum >> 8;
    }
    // libgcrypt 1.10 accepts it (a second valid signature made without the key); RFC 8032
    // refuses it, and so do we.
    EXPECT_FALSE(own_verify(made.public_key, changed, message)) << "S + L, round " << round;
    near.push_back({"a random key", random_bytes(32), made.signature, message});
    for (const Near& n : near) {
      const bool own = own_verify(n.key, n.signature, n.message);
      EXPECT_EQ(own, libgcrypt_verify(n.key, n.signature, n.message)) << n.what << ", round " << round;
      EXPECT_FALSE(own) << n.what << ", round " << round;
    }
  }
}

// The neutral point as a key: [k]A vanishes, so R = [S]B verifies any message. Written as y =
// p + 1, or with the sign bit of x = 0 set, it is no valid encoding; both libraries refuse it.
// (libgcrypt 1.10 aborts on the canonical encoding 01 00 .. 00 itself, so that one is not asked.)
TEST_F(AgainstLibgcrypt, NonCanonicalKeysAreRefusedByBoth) {
  Bytes signature(64, 0x66);
  signature[0] = 0x58;  // R = B
  std::fill(signature.begin() + 32, signature.end(), 0);
  signature[32] = 1;  // S = 1
  Bytes neutral(32, 0);
  neutral[0] = 1;
  const Bytes message = random_bytes(64);
  ASSERT_TRUE(own_verify(neutral, signature, message));
  Bytes p_plus_1(32, 0xff);
  p_plus_1[0] = 0xee;
  p_plus_1[31] = 0x7f;
  Bytes sign_set = neutral;
  sign_set[31] = 0x80;
  for (const Bytes& key : {p_plus_1, sign_set}) {
    EXPECT_FALSE(own_verify(key, signature, message));
    EXPECT_FALSE(libgcrypt_verify(key, signature, message));
  }
}

}  // namespace
}  // namespace qor::crypto
