// Ed25519 verification against the vectors of RFC 8032 (section 7.1), their near misses, and
// the encodings that RFC 8032 refuses.
#include "common/crypto/ed25519.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto/edwards25519.h"
#include "common/crypto/scalar25519.h"
#include "common/crypto/sha512.h"

namespace qor::crypto {
namespace {

// Reads two digits per byte, so "af82" becomes 0xaf, 0x82. Empty text gives an empty vector, as
// the message of test 1 needs, and an odd digit at the end is dropped.
std::vector<uint8_t> from_hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

struct Vector {
  const char* name;
  std::string public_key, message, signature;
};

// Stands before kRfc8032, which copies it: strings of one source file are constructed in the order
// of their definitions, so below the table it would be copied before it exists.
const std::string k1023Bytes =
    "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1e355f6c50544e23f"
    "b1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d658675fc6ea534e0810a4432826bf58c"
    "941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82d522c4feba15452f80288a82"
    "1a579116ec6dad2b3b310da903401aa62100ab5d1a36553e06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbef"
    "fefd75499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c5"
    "3f1d8ac70bdcb7ed185ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb39"
    "d502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f27088d78b7e883c875"
    "9d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b0"
    "7e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128bab27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f"
    "04d83d1255dc51addd3b75a2b1ae0784504df543af8969be3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8f"
    "cffead94f3c7ca495e056a9b47acdb751fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb0"
    "38dda0847dd988dcda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34dff"
    "7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a65040cf9bfd4aca7984a74d3714598678"
    "0fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e488acba6b965610b5480109c8b17b80e1b"
    "7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a43"
    "dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5fb93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b50"
    "d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde"
    "7cb68606937380db2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8cac"
    "60c905c15fc910840b94c00a0b9d00";

// The messages have 0, 1, 2, 1023 and 64 bytes. R and the key go into the hash ahead of them, so
// SHA-512 sees 64, 65, 66, 1087 and 128 bytes, the last exactly one of its 128-byte blocks.
const Vector kRfc8032[] = {
    {"test 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
     "655141438e7a100b"},
    {"test 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
     "b00d291612bb0c00"},
    {"test 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
     "c027beceea1ec40a"},
    {"test 1024", "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e", k1023Bytes,
     "d686294b743c6760c6a78a2c4c2fc76115c2600b8f083acde59e7cee32578c0f59ea4219ab9b5896795e4e2b87a30270aa0e3099eee944e9"
     "e67a1b22df41ff07"},
    {"test SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
     "2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17a"
     "d9bef1177331a704"},
};

// ed25519_verify is told only the message's length: it takes 32 bytes of key and 64 of signature
// for granted, so callers must pass vectors of at least that size.
bool verify(const std::vector<uint8_t>& key, const std::vector<uint8_t>& signature,
            const std::vector<uint8_t>& message) {
  return ed25519_verify(key.data(), signature.data(), message.data(), message.size());
}

TEST(Ed25519, Rfc8032VectorsVerify) {
  for (const Vector& v : kRfc8032) {
    EXPECT_TRUE(verify(from_hex(v.public_key), from_hex(v.signature), from_hex(v.message))) << v.name;
  }
}

// One flipped bit anywhere (in R, in S, in the key, in the message) and nothing verifies.
TEST(Ed25519, OneFlippedBitIsRefused) {
  for (const Vector& v : kRfc8032) {
    const auto key = from_hex(v.public_key), signature = from_hex(v.signature), message = from_hex(v.message);
    // Bits 0 to 255 are R, with the sign of x in 255, and those from 256 on are S. Every S in the
    // table has a top byte below 0x10, so a flip in its lower bytes keeps it below L: the equation
    // has to refuse it, not the range check.
    for (size_t bit : {0, 7, 100, 255, 256, 300, 503}) {
      auto changed = signature;
      changed[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
      EXPECT_FALSE(verify(key, changed, message)) << v.name << ", signature bit " << bit;
    }
    // Bit 255 is the sign of x: the key with it flipped still decodes, to -A, so the refusal has
    // to come from the equation. The key is hashed too, so k changes with each flip.
    for (size_t bit : {0, 128, 254, 255}) {
      auto changed = key;
      changed[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
      EXPECT_FALSE(verify(changed, signature, message)) << v.name << ", key bit " << bit;
    }
    // Test 1 has no message, and back() and pop_back() need at least one byte.
    if (!message.empty()) {
      auto changed = message;
      changed.back() ^= 0x80;
      EXPECT_FALSE(verify(key, signature, changed)) << v.name;
      changed = message;
      changed.pop_back();
      EXPECT_FALSE(verify(key, signature, changed)) << v.name << ", one byte short";
    }
    auto longer = message;
    longer.push_back(0);
    EXPECT_FALSE(verify(key, signature, longer)) << v.name << ", one byte more";
  }
}

// (x * y + z) mod L for scalars below 2^256, by schoolbook multiplication into 64 bytes.
Scalar multiply_add(const Scalar& x, const Scalar& y, const Scalar& z) {
  // Column i + j collects its products with no carries yet: at most 32 of them, each up to 255 *
  // 255, make 2,080,800, far inside 32 bits.
  std::array<uint32_t, 64> wide{};
  for (size_t i = 0; i < 32; ++i) {
    for (size_t j = 0; j < 32; ++j) wide[i + j] += static_cast<uint32_t>(x[i]) * y[j];
  }
  for (size_t i = 0; i < 32; ++i) wide[i] += z[i];
  std::array<uint8_t, 64> bytes{};
  // Now each column passes what exceeds a byte to the next. The largest result, (2^256 - 1)^2 +
  // 2^256 - 1, is below 2^512, so no carry is left after byte 63.
  uint32_t carry = 0;
  for (size_t i = 0; i < 64; ++i) {
    const uint32_t v = wide[i] + carry;
    bytes[i] = static_cast<uint8_t>(v);
    carry = v >> 8;
  }
  return reduce_scalar(bytes);
}

// Fixed bytes, the same in every run: seed 1 starts 32, 39, 46 and seed 2 starts 63, 70, 77.
// Reducing 64 of them gives a scalar below L.
Scalar scalar_from(uint8_t seed) {
  std::array<uint8_t, 64> wide;
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
  return reduce_scalar(wide);
}

// A signature with a given R that satisfies S = r + k*a for the R it names, so that
// [S]B - [k]A = [r]B: it verifies exactly when R is the encoding of [r]B. Made with a secret
// scalar a of the test's own.
std::vector<uint8_t> sign_with_r(const Scalar& a, const Scalar& r, const FieldBytes& r_bytes,
                                 const std::vector<uint8_t>& key, const std::vector<uint8_t>& message) {
  // The same order as in ed25519_verify, and R goes in as given, right or wrong, so k here equals
  // the k of the check.
  Sha512 hash;
  hash.update(r_bytes.data(), 32);
  hash.update(key.data(), 32);
  hash.update(message.data(), message.size());
  const Scalar k = reduce_scalar(hash.finish());
  // Comes out reduced below L, so the signature passes the range check on S and is judged by its
  // R.
  const Scalar s = multiply_add(k, a, r);
  std::vector<uint8_t> signature(r_bytes.begin(), r_bytes.end());
  signature.insert(signature.end(), s.begin(), s.end());
  return signature;
}

// R is compared on all its 32 bytes: a signature whose every other part is right, with an R
// that differs from [S]B - [k]A in one byte only (the last one holds the sign of x), is refused.
TEST(Ed25519, RThatDiffersInOneByteFromTheEquationsPointIsRefused) {
  const Scalar zero{};
  const Scalar a = scalar_from(1), r = scalar_from(2);
  // With a second scalar of zero the point beside it is never added, so this is [a]B, the public
  // key of a; right_r is [r]B in the same way.
  const FieldBytes key_bytes = encode_point(double_scalar_multiply(a, zero, identity_point()));
  const std::vector<uint8_t> key(key_bytes.begin(), key_bytes.end());
  const std::vector<uint8_t> message = {'q', 'o', 'r'};
  const FieldBytes right_r = encode_point(double_scalar_multiply(r, zero, identity_point()));
  // Without this the refusals below would prove nothing: a signature built wrongly would be
  // refused as well.
  ASSERT_TRUE(verify(key, sign_with_r(a, r, right_r, key, message), message)) << "the construction itself";
  struct Change {
    size_t byte;
    uint8_t mask;
  };
  for (const Change change : {Change{31, 0x80}, Change{31, 0x01}, Change{31, 0x40}, Change{30, 0x01}, Change{16, 0x01},
                              Change{15, 0x80}, Change{0, 0x01}}) {
    FieldBytes near = right_r;
    near[change.byte] ^= change.mask;
    // S is computed anew for each changed R, so the equation still gives [r]B and only the
    // comparison with R can refuse.
    EXPECT_FALSE(verify(key, sign_with_r(a, r, near, key, message), message))
        << "R off in byte " << change.byte << " by " << int(change.mask);
  }
}

// L, the order of the base point, low byte first: 2^252 is the 0x10 at the end, and bytes 16 to 30
// are zero.
const std::string kOrderHex = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

// S + L names the same scalar modulo L; RFC 8032 (and libgcrypt) still refuse it.
TEST(Ed25519, NonCanonicalSIsRefused) {
  const auto order = from_hex(kOrderHex);
  for (const Vector& v : kRfc8032) {
    auto signature = from_hex(v.signature);
    unsigned carry = 0;
    for (size_t i = 0; i < 32; ++i) {
      const unsigned sum = signature[32 + i] + order[i] + carry;
      signature[32 + i] = static_cast<uint8_t>(sum);
      carry = sum >> 8;
    }
    // S is below L, so S + L stays below 2^254. A carry here would mean that the top was cut off
    // and the value is no longer S + L.
    ASSERT_EQ(carry, 0u);
    EXPECT_FALSE(verify(from_hex(v.public_key), signature, from_hex(v.message))) << v.name;
  }
  // Below L and not, one step from it in its lowest, a middle and its top byte.
  struct Case {
    const char* what;
    // A step of 1 at byte n changes the value by 2^(8n), so byte 16 stands for 2^128 and byte 31
    // for 2^248.
    size_t byte;
    int step;
    bool canonical;
  };
  const Case cases[] = {
      {"L", 0, 0, false},           {"L - 1", 0, -1, true},   {"L + 1", 0, +1, false},      {"L - 2^128", 16, -1, true},
      {"L + 2^128", 16, +1, false}, {"L - 2^8", 1, -1, true}, {"L + 2^248", 31, +1, false}, {"L - 2^248", 31, -1, true},
  };
  for (const Case& c : cases) {
    auto value = order;
    if (c.byte == 16 && c.step < 0) {
      // L's byte 16 is 0: borrow from byte 31 instead (L - 2^128 = 0x0f ff..ff 14def9de...).
      for (size_t i = 16; i < 31; ++i) value[i] = 0xff;
      value[31] -= 1;
    } else {
      // None of these steps wraps its byte: 0xed, 0xd3, 0x00 and 0x10 have room for them, so no
      // carry or borrow is due.
      value[c.byte] = static_cast<uint8_t>(value[c.byte] + c.step);
    }
    EXPECT_EQ(scalar_is_canonical(value.data()), c.canonical) << c.what;
  }
  // Its top byte alone does not decide: 2^253 has zeros below a top byte of 0x20.
  Scalar high{};
  high[31] = 0x20;
  EXPECT_FALSE(scalar_is_canonical(high.data()));
}

TEST(Edwards25519, DecodingFollowsRfc8032) {
  for (const Vector& v : kRfc8032) {
    const auto key = from_hex(v.public_key);
    std::optional<EdwardsPoint> point = decode_point(key.data());
    ASSERT_TRUE(point) << v.name;
    const FieldBytes again = encode_point(*point);
    EXPECT_EQ(std::vector<uint8_t>(again.begin(), again.end()), key) << v.name;
  }
  struct Case {
    const char* what;
    std::string bytes;
    bool decodes;
  };
  // The rows with p and p + 1 would reduce to y = 0 and y = 1, which other rows accept: it is the
  // encoding that is refused, not the point. For y = p - 1, y^2 is 1 as for y = 1, so x is 0 there
  // too.
  const Case cases[] = {
      {"y = 1, the neutral point", "0100000000000000000000000000000000000000000000000000000000000000", true},
      {"y = 1 with the sign of x set, but x = 0", "0100000000000000000000000000000000000000000000000000000000000080",
       false},
      {"y = 0, a point of order 4", "0000000000000000000000000000000000000000000000000000000000000000", true},
      {"y = p, the same y unreduced", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"y = p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"y = p - 1, a point of order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
      {"y = 2, x^2 not a square", "0200000000000000000000000000000000000000000000000000000000000000", false},
      {"y = 3", "0300000000000000000000000000000000000000000000000000000000000000", true},
  };
  for (const Case& c : cases) {
    const auto bytes = from_hex(c.bytes);
    EXPECT_EQ(decode_point(bytes.data()).has_value(), c.decodes) << c.what;
  }
  // A key that is no point fails the check instead of verifying something.
  const auto no_point = from_hex(cases[5].bytes);
  EXPECT_FALSE(verify(no_point, from_hex(kRfc8032[0].signature), {}));
}

TEST(Edwards25519, BaseTimesItsOrderIsTheNeutralPoint) {
  const auto order = from_hex(kOrderHex);
  Scalar l, one{1}, zero{};
  std::copy(order.begin(), order.end(), l.begin());
  // l goes in unreduced and all its 256 bits are walked, so this really adds up L times B instead
  // of multiplying by 0.
  const FieldBytes neutral = encode_point(double_scalar_multiply(l, zero, identity_point()));
  EXPECT_EQ(neutral, (FieldBytes{1}));
  const FieldBytes base = encode_point(double_scalar_multiply(one, zero, identity_point()));
  EXPECT_EQ(base, encode_point(base_point()));
  EXPECT_EQ(base[0], 0x58);
  // [1]B + [L - 1]B: the two halves of one multiplication.
  Scalar l_minus_one = l;
  // The lowest byte goes from 0xed to 0xec, so nothing has to be borrowed.
  l_minus_one[0] -= 1;
  EXPECT_EQ(encode_point(double_scalar_multiply(one, l_minus_one, base_point())), (FieldBytes{1}));
}

TEST(Scalar25519, ReducesModuloTheOrder) {
  // 2^512 - 1 mod L and L + 5 mod L, computed with Python's integers.
  std::array<uint8_t, 64> all_ones;
  all_ones.fill(0xff);
  const Scalar reduced = reduce_scalar(all_ones);
  EXPECT_EQ(std::vector<uint8_t>(reduced.begin(), reduced.end()),
            from_hex("000f9c44e31106a447938568a71b0ed065bef517d273ecce3d9a307c1b419903"));
  std::array<uint8_t, 64> l_plus_5{};
  const auto order = from_hex(kOrderHex);
  std::copy(order.begin(), order.end(), l_plus_5.begin());
  // 0xed + 5 is 0xf2, so the addition stays inside the lowest byte.
  l_plus_5[0] += 5;
  EXPECT_EQ(reduce_scalar(l_plus_5), (Scalar{5}));
}

}  // namespace
}  // namespace qor::crypto
