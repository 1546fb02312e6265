// The texts of minisign: the public key file and the signature file, read strictly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qor {

// Error texts of the verification, as the log shows them after "signature: ".
inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kOtherKey = "The signature was created with a different key than the one provided";
inline constexpr std::string_view kLegacySignature =
    "Legacy mode signatures are not supported: only non-legacy (hashed) signatures are accepted";

using KeyId = std::array<uint8_t, 8>;

// A minisign public key: its id and the Ed25519 public key.
struct UpdaterKey {
  KeyId key_id{};
  std::array<uint8_t, 32> public_key{};
  bool operator==(const UpdaterKey&) const = default;
};

// The lines of a signature file, decoded.
struct MinisignSignature {
  std::array<char, 2> algorithm{};  // "ED" hashed, "Ed" legacy
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The text of a public key file: an untrusted-comment line, then the key line (base64 of
// "Ed" + key id + key), each ending in "\n" or "\r\n". The comment's length is not fixed:
// minisign drops leading zeros of the key id it names there.
Result<UpdaterKey> parse_public_key(std::string_view text);

// The text of a signature file: untrusted comment, signature line, "trusted comment: " line,
// global signature line. Either hashed ("ED") or legacy ("Ed"); other algorithms are refused.
Result<MinisignSignature> parse_signature(std::string_view text);

// The version a trusted comment names: the rest of its first tab-separated field that
// begins with "version:"; none without such a field.
std::optional<std::string> version_in_comment(std::string_view trusted_comment);

}  // namespace qor
