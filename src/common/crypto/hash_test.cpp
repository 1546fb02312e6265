// The hashes against the published vectors (FIPS 180-4 examples, RFC 7693), and against
// digests of every length from 0 to 300 bytes, so each padding case around a block boundary
// is met. The chained digests below come from Python's hashlib.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/crypto/blake2b.h"
#include "common/crypto/blake2b_compress.h"
#include "common/crypto/blake2b_engines_test.h"
#include "common/crypto/sha256.h"
#include "common/crypto/sha512.h"

namespace qor::crypto {
namespace {

template <class Digest>
std::string hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

template <class Hash>
std::string hash_hex(std::string_view text) {
  Hash h;
  h.update(text.data(), text.size());
  return hex(h.finish());
}

// A million 'a' fed in pieces of 997 bytes and a tail: no piece lines up with a block.
template <class Hash>
std::string million_a_hex() {
  const std::string piece(997, 'a');
  Hash h;
  size_t left = 1000000;
  for (; left >= piece.size(); left -= piece.size()) h.update(piece.data(), piece.size());
  h.update(piece.data(), left);
  return hex(h.finish());
}

// The digest of the digests of the messages of 0..300 bytes (byte i = 7i + 3), each message
// fed in two pieces split at a third of its length.
template <class Hash>
std::string chained_hex() {
  Hash outer;
  for (size_t n = 0; n <= 300; ++n) {
    std::vector<uint8_t> message(n);
    for (size_t i = 0; i < n; ++i) message[i] = static_cast<uint8_t>(i * 7 + 3);
    Hash inner;
    inner.update(message.data(), n / 3);
    inner.update(message.data() + n / 3, n - n / 3);
    const auto digest = inner.finish();
    outer.update(digest.data(), digest.size());
  }
  return hex(outer.finish());
}

constexpr std::string_view k448Bits = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
constexpr std::string_view k896Bits =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

TEST(Sha256, PublishedVectors) {
  EXPECT_EQ(hash_hex<Sha256>(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash_hex<Sha256>("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash_hex<Sha256>(k448Bits), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(million_a_hex<Sha256>(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha512, PublishedVectors) {
  EXPECT_EQ(hash_hex<Sha512>(""),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  EXPECT_EQ(hash_hex<Sha512>("abc"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(hash_hex<Sha512>(k896Bits),
            "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
            "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
  EXPECT_EQ(million_a_hex<Sha512>(),
            "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
            "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
}

// Each BLAKE2b compression function against the same vectors; one this processor cannot run is
// skipped (and Blake2b512 never picks it).
template <class Hash>
class Blake2b512Engines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Blake2b512::available(Hash::kEngine)) GTEST_SKIP() << "this processor cannot run it";
  }
};
using Blake2b512EngineTypes = ::testing::Types<Blake2b512Portable, Blake2b512Avx2>;
TYPED_TEST_SUITE(Blake2b512Engines, Blake2b512EngineTypes);

TYPED_TEST(Blake2b512Engines, PublishedVectors) {
  EXPECT_EQ(hash_hex<TypeParam>(""),
            "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
            "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce");
  // RFC 7693, appendix A.
  EXPECT_EQ(hash_hex<TypeParam>("abc"),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  // Pieces of 997 bytes: runs of seven whole blocks compressed in place, the rest buffered.
  EXPECT_EQ(million_a_hex<TypeParam>(),
            "98fb3efb7206fd19ebf69b6f312cf7b64e3b94dbe1a17107913975a793f177e1"
            "d077609d7fba363cbba00d05f7aa4e4fa8715d6428104c0a75643b0ff3fd3eaf");
}

TYPED_TEST(Blake2b512Engines, EveryLengthUpTo300Bytes) {
  EXPECT_EQ(chained_hex<TypeParam>(),
            "3eb2aedcf22b05697871895739c0c4cbf094742175e5ed0b71e2b3d652b505f1"
            "251be936d131fc24e87eb848dd66a32c1ae4e0b8985bd1071e9e9d83dce9726a");
}

// The byte counter is 128 bits: its low word wraps after 2^64 bytes, which no test can feed, so
// the compression function is driven from 256 bytes below the wrap: two blocks, then a last one
// of 5 bytes. The chain value comes from blake2b_counter_wrap.py, RFC 7693's F written apart in
// Python and checked against hashlib.
TYPED_TEST(Blake2b512Engines, CounterCarriesIntoItsHighWord) {
  const blake2b::CompressFunction compress =
      TypeParam::kEngine == Blake2b512::Engine::portable ? blake2b::compress_portable : blake2b::compress_avx2;
  std::vector<uint8_t> blocks(3 * blake2b::kBlockSize);
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<uint8_t>(i * 13 + 1);
  std::array<uint64_t, 8> h;
  std::copy(std::begin(blake2b::kIv), std::end(blake2b::kIv), h.begin());
  uint64_t t[2] = {0 - uint64_t{2 * blake2b::kBlockSize}, 0};
  compress(h.data(), t, blocks.data(), 2, blake2b::kBlockSize, false);
  compress(h.data(), t, blocks.data() + 2 * blake2b::kBlockSize, 1, 5, true);
  EXPECT_EQ(t[0], 5u);
  EXPECT_EQ(t[1], 1u);
  const std::array<uint64_t, 8> expected = {0xa2b08ae4246202cf, 0x6aedc751d8da6a6e, 0x725c34e42e688c6c,
                                            0x7b2b7c5dc1e9ec1d, 0x033318de8b9b22fe, 0xbbd466c81abc59ec,
                                            0x6c5e967cfb0d9589, 0xe2b4fa64195d3dca};
  EXPECT_EQ(h, expected);
}

TEST(Hashes, EveryLengthUpTo300Bytes) {
  EXPECT_EQ(chained_hex<Sha256>(), "7d917fbd2cf49ddff9ad0a8706bba32d204e92e71d2e369c5a03d6af29278c9f");
  EXPECT_EQ(chained_hex<Sha512>(),
            "404431b1c0eac12729b20176c61b0e1c561b6b20d2ecbb7ee1126c361943d724"
            "d7c0814a8daf5c3a2a7d3e431a0aaf58c12f96d8c3370582b777fd375c3c972f");
}

}  // namespace
}  // namespace qor::crypto
