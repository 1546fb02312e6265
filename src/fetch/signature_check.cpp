/*
 * Verifies minisign signatures over a BLAKE2b-512 digest built up block by block, so the signed
 * bytes need never be in memory together. prepare() settles what the signature text alone can
 * tell, feed() only moves the digest on, and finish() sets the flag that opens signed_version().
 * check_stored_file() takes the same path with blocks read from a file.
 */
#include "fetch/signature_check.h"

#include <vector>

#include "common/crypto/blake2b.h"
#include "common/crypto/ed25519.h"
#include "fetch/base64.h"

namespace qor {
namespace {

constexpr size_t kStoredFileBlock = 1048576;

Error check_error(std::string_view text) { return Error::own(ErrorKind::InvalidData, std::string(text)); }

bool ed25519_verify(const std::array<uint8_t, 32>& public_key, const std::array<uint8_t, 64>& signature,
                    const std::string& message) {
  return crypto::ed25519_verify(public_key.data(), signature.data(), message.data(), message.size());
}

}  // namespace

// Kept behind a pointer, which a move leaves null: a moved-from SignatureCheck may only be
// destroyed or assigned to.
struct SignatureCheck::State {
  MinisignSignature signature;
  UpdaterKey key;
  crypto::Blake2b512 digest;
  bool verified = false;
};

SignatureCheck::SignatureCheck(std::unique_ptr<State> state) : state_(std::move(state)) {}
SignatureCheck::SignatureCheck(SignatureCheck&&) noexcept = default;
SignatureCheck& SignatureCheck::operator=(SignatureCheck&&) noexcept = default;
SignatureCheck::~SignatureCheck() = default;

Result<SignatureCheck> SignatureCheck::prepare(std::string_view signature_text, const UpdaterKey& key) {
  Result<std::string> text = base64_decode(signature_text);
  if (!text) return std::move(text).error();
  if (Status utf8 = check_utf8(*text); !utf8) return std::move(utf8).error();
  Result<MinisignSignature> signature = parse_signature(*text);
  if (!signature) return std::move(signature).error();
  // Key first, then the form: a signature of another key says nothing about ours.
  if (signature->key_id != key.key_id) return check_error(kOtherKey);
  // Other algorithms were refused while parsing, so the second letter alone tells the hashed "ED"
  // from the legacy "Ed".
  if (signature->algorithm[1] != 'D') return check_error(kLegacySignature);

  auto state = std::make_unique<State>();
  state->signature = std::move(signature).value();
  state->key = key;
  return SignatureCheck(std::move(state));
}

void SignatureCheck::feed(const void* data, size_t size) { state_->digest.update(data, size); }

Status SignatureCheck::finish() {
  // Cleared first, so that either failure below leaves signed_version() without an answer.
  state_->verified = false;
  const crypto::Blake2b512::Digest digest = state_->digest.finish();
  const MinisignSignature& s = state_->signature;
  // The hashed form signs the 64 raw digest bytes, not the file itself.
  std::string hashed(digest.begin(), digest.end());
  if (!ed25519_verify(state_->key.public_key, s.signature, hashed)) return check_error(kVerificationFailed);
  // The global signature binds the trusted comment to this signature.
  std::string global(reinterpret_cast<const char*>(s.signature.data()), s.signature.size());
  global += s.trusted_comment;
  if (!ed25519_verify(state_->key.public_key, s.global_signature, global)) return check_error(kVerificationFailed);
  state_->verified = true;
  return success();
}

std::optional<std::string> SignatureCheck::signed_version() const {
  if (!state_->verified) return std::nullopt;
  return version_in_comment(state_->signature.trusted_comment);
}

Status check_stored_file(File& file, std::string_view signature_text, const UpdaterKey& key) {
  Result<SignatureCheck> check = SignatureCheck::prepare(signature_text, key);
  if (!check) return std::move(check).error();
  auto io_error = [](Error e) {
    e.text = "I/O error: " + e.text;
    return e;
  };
  // The handle may stand anywhere, and the digest is right only from byte 0.
  if (Status at_start = file.seek(0); !at_start) return io_error(std::move(at_start).error());
  std::vector<unsigned char> block(kStoredFileBlock);
  for (;;) {
    Result<size_t> got = file.read_some(block.data(), block.size());
    if (!got) return io_error(std::move(got).error());
    // Zero bytes mean the end of the file; a short read is not the end, and only the bytes it gave
    // are fed.
    if (*got == 0) break;
    check->feed(block.data(), *got);
  }
  return check->finish();
}

}  // namespace qor
