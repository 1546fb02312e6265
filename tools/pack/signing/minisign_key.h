// The maker's minisign secret key, read from the file that stock minisign writes: with or
// without a password (scrypt), its checksum checked, so that a wrong password is told as such.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "fetch/minisign.h"

namespace qor::pack {

// The key file as stored: the algorithms, the scrypt parameters and the (maybe encrypted) key.
struct SecretKeyFile {
  bool encrypted = false;  // scrypt ("Sc"), or no key derivation at all
  std::array<uint8_t, 32> salt{};
  uint64_t opslimit = 0;
  uint64_t memlimit = 0;
  std::array<uint8_t, 104> keynum_sk{};  // key id, Ed25519 secret key (seed, public key), checksum
};

struct SecretKey {
  KeyId key_id{};
  std::array<uint8_t, 64> secret{};  // the 32-byte seed, then the 32-byte public key
  UpdaterKey public_key() const;
};

// The text of a secret key file: an untrusted-comment line, then one base64 line of 158 bytes.
// Errors name what is wrong ("not a minisign secret key", an unsupported algorithm).
Result<SecretKeyFile> parse_secret_key_file(std::string_view text);

// scrypt's N (as a power of two), r and p for minisign's stored opslimit and memlimit, chosen
// as libsodium chooses them, so that the same password gives the same stream.
struct ScryptParameters {
  int n_log2 = 0;
  uint32_t r = 0;
  uint32_t p = 0;
};
ScryptParameters scrypt_parameters(uint64_t opslimit, uint64_t memlimit);

// Undoes the password (none for an unencrypted key) and checks the key's checksum. A checksum
// that does not match means a wrong password: the error says so.
Result<SecretKey> open_secret_key(const SecretKeyFile& file, const std::optional<std::string>& password);

}  // namespace qor::pack
