#include "fetch/signature_check.h"

#include <gcrypt.h>

#include <climits>
#include <vector>

#include "fetch/base64.h"
#include "payload/sha256.h"

namespace qor {
namespace {

constexpr size_t kStoredFileBlock = 1048576;

struct CloseDigest {
  void operator()(gcry_md_hd_t handle) const { gcry_md_close(handle); }
};
using Digest = std::unique_ptr<std::remove_pointer_t<gcry_md_hd_t>, CloseDigest>;

struct ReleaseSexp {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, ReleaseSexp>;

Error check_error(std::string_view text) { return Error::own(ErrorKind::InvalidData, std::string(text)); }

bool ed25519_verify(const std::array<uint8_t, 32>& public_key, const std::array<uint8_t, 64>& signature,
                    const std::string& message) {
  if (message.size() > INT_MAX) return false;
  gcry_sexp_t raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(public_key.size()), public_key.data()) != 0)
    return false;
  Sexp key(raw);
  raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0)
    return false;
  Sexp data(raw);
  raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0)
    return false;
  Sexp sig(raw);
  return gcry_pk_verify(sig.get(), data.get(), key.get()) == 0;
}

}  // namespace

struct SignatureCheck::State {
  MinisignSignature signature;
  UpdaterKey key;
  Digest digest;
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
  if (signature->algorithm[1] != 'D') return check_error(kLegacySignature);

  ensure_gcrypt();
  gcry_md_hd_t raw = nullptr;
  if (gcry_md_open(&raw, GCRY_MD_BLAKE2B_512, 0) != 0) {
    return Error::own(ErrorKind::Other, "BLAKE2b-512 is not available");
  }
  auto state = std::make_unique<State>();
  state->digest.reset(raw);
  state->signature = std::move(signature).value();
  state->key = key;
  return SignatureCheck(std::move(state));
}

void SignatureCheck::feed(const void* data, size_t size) {
  if (size > 0) gcry_md_write(state_->digest.get(), data, size);
}

Status SignatureCheck::finish() {
  state_->verified = false;
  const unsigned char* digest = gcry_md_read(state_->digest.get(), GCRY_MD_BLAKE2B_512);
  if (digest == nullptr) return check_error(kVerificationFailed);
  const MinisignSignature& s = state_->signature;
  std::string hashed(reinterpret_cast<const char*>(digest), 64);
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
  if (Status at_start = file.seek(0); !at_start) return io_error(std::move(at_start).error());
  std::vector<unsigned char> block(kStoredFileBlock);
  for (;;) {
    Result<size_t> got = file.read_some(block.data(), block.size());
    if (!got) return io_error(std::move(got).error());
    if (*got == 0) break;
    check->feed(block.data(), *got);
  }
  return check->finish();
}

}  // namespace qor
