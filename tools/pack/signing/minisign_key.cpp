#include "tools/pack/signing/minisign_key.h"

#include <gcrypt.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fetch/base64.h"
#include "payload/sha256.h"
#include "tools/pack/signing/gcrypt_init.h"

namespace qor::pack {
namespace {

// The decoded key line: "Ed", the key derivation ("Sc" or two zero bytes), the checksum's
// algorithm "B2", the salt, opslimit and memlimit (64-bit little-endian), then the key material.
constexpr size_t kKeyFileBytes = 2 + 2 + 2 + 32 + 8 + 8 + 104;

Error key_error(std::string text) { return Error::own(ErrorKind::InvalidData, std::move(text)); }

uint64_t read_le64(const std::string& bytes, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

// Wipes a buffer that held key material when it goes out of scope.
template <class T>
struct Wiped {
  T value{};
  ~Wiped() { volatile_zero(value.data(), value.size() * sizeof(value[0])); }
  static void volatile_zero(void* p, size_t n) {
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (n-- > 0) *b++ = 0;
  }
};

// BLAKE2b with a 32-byte digest over the signature algorithm, the key id and the secret key:
// what minisign stores after the key to tell a good password from a bad one.
std::array<uint8_t, 32> key_checksum(const SecretKey& key) {
  ensure_gcrypt();
  gcry_md_hd_t raw = nullptr;
  std::array<uint8_t, 32> out{};
  if (gcry_md_open(&raw, GCRY_MD_BLAKE2B_256, 0) != 0) return out;
  gcry_md_write(raw, "Ed", 2);
  gcry_md_write(raw, key.key_id.data(), key.key_id.size());
  gcry_md_write(raw, key.secret.data(), key.secret.size());
  std::memcpy(out.data(), gcry_md_read(raw, GCRY_MD_BLAKE2B_256), out.size());
  gcry_md_close(raw);
  return out;
}

}  // namespace

UpdaterKey SecretKey::public_key() const {
  UpdaterKey k;
  k.key_id = key_id;
  std::memcpy(k.public_key.data(), secret.data() + 32, 32);
  return k;
}

Result<SecretKeyFile> parse_secret_key_file(std::string_view text) {
  // Two lines, each ending in "\n" or "\r\n" (the last end may be missing).
  size_t first_end = text.find('\n');
  if (first_end == std::string_view::npos || !text.starts_with("untrusted comment:"))
    return key_error("not a minisign secret key file");
  std::string_view line = text.substr(first_end + 1);
  if (size_t end = line.find('\n'); end != std::string_view::npos) {
    if (!line.substr(end + 1).empty()) return key_error("not a minisign secret key file (more than two lines)");
    line = line.substr(0, end);
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  Result<std::string> bytes = base64_decode(line);
  if (!bytes || bytes->size() != kKeyFileBytes) return key_error("not a minisign secret key file");
  const std::string& b = *bytes;
  if (b.compare(0, 2, "Ed") != 0) return key_error("the key is not an Ed25519 minisign key");
  SecretKeyFile out;
  if (b.compare(2, 2, "Sc") == 0) {
    out.encrypted = true;
  } else if (b[2] != '\0' || b[3] != '\0') {
    return key_error("the key's password protection is not scrypt, the only kind minisign writes");
  }
  if (b.compare(4, 2, "B2") != 0) return key_error("the key's checksum is not BLAKE2b, the only kind minisign writes");
  std::memcpy(out.salt.data(), b.data() + 6, 32);
  out.opslimit = read_le64(b, 38);
  out.memlimit = read_le64(b, 46);
  std::memcpy(out.keynum_sk.data(), b.data() + 54, 104);
  return out;
}

ScryptParameters scrypt_parameters(uint64_t opslimit, uint64_t memlimit) {
  ScryptParameters s;
  if (opslimit < 32768) opslimit = 32768;
  s.r = 8;
  auto n_log2_below = [](uint64_t max_n) {
    int n = 1;
    while (n < 63 && (uint64_t{1} << n) <= max_n / 2) ++n;
    return n;
  };
  if (opslimit < memlimit / 32) {
    s.p = 1;
    s.n_log2 = n_log2_below(opslimit / (s.r * 4));
  } else {
    s.n_log2 = n_log2_below(memlimit / (uint64_t{s.r} * 128));
    uint64_t max_rp = (opslimit / 4) / (uint64_t{1} << s.n_log2);
    if (max_rp > 0x3fffffff) max_rp = 0x3fffffff;
    s.p = static_cast<uint32_t>(max_rp) / s.r;
  }
  return s;
}

Result<SecretKey> open_secret_key(const SecretKeyFile& file, const std::optional<std::string>& password) {
  Wiped<std::array<uint8_t, 104>> material;
  material.value = file.keynum_sk;
  if (file.encrypted) {
    if (!password) return key_error("the key is protected by a password");
    ScryptParameters s = scrypt_parameters(file.opslimit, file.memlimit);
    // libgcrypt's scrypt takes N as the sub-algorithm and p as the iterations; r is fixed at 8.
    if (s.r != 8 || s.p == 0 || s.n_log2 > 30) return key_error("the key's scrypt parameters are out of range");
    // The memory scrypt needs: 128 * r * N bytes (1 GiB for minisign's defaults).
    ensure_gcrypt();
    Wiped<std::array<uint8_t, 104>> stream;
    gcry_error_t e = gcry_kdf_derive(password->data(), password->size(), GCRY_KDF_SCRYPT, 1 << s.n_log2,
                                     file.salt.data(), file.salt.size(), s.p, stream.value.size(), stream.value.data());
    if (e != 0) return Error::own(ErrorKind::Other, std::string("scrypt failed: ") + gcry_strerror(e));
    for (size_t i = 0; i < material.value.size(); ++i) material.value[i] ^= stream.value[i];
  }
  SecretKey key;
  std::memcpy(key.key_id.data(), material.value.data(), 8);
  std::memcpy(key.secret.data(), material.value.data() + 8, 64);
  std::array<uint8_t, 32> stored;
  std::memcpy(stored.data(), material.value.data() + 72, 32);
  // minisign 0.11 leaves the checksum of a key without a password all zeros; the signatures
  // made with it are checked against the setup's key anyway.
  bool unchecked = !file.encrypted && stored == std::array<uint8_t, 32>{};
  if (!unchecked && key_checksum(key) != stored) {
    Wiped<std::array<uint8_t, 64>>::volatile_zero(key.secret.data(), key.secret.size());
    return key_error(file.encrypted ? "wrong password for the secret key"
                                    : "the secret key is damaged (its checksum does not match)");
  }
  return key;
}

}  // namespace qor::pack
