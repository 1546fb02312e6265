/*
 * Produces minisign signature texts with libgcrypt. sign_file streams a file through two digests
 * in one pass and gives the BLAKE2b-512 one to minisign_text, while the SHA-256 one is only
 * reported. minisign_text signs twice with ed25519_sign: first the digest, then that signature
 * followed by the trusted comment. libgcrypt handles are put into owning pointers as soon as they
 * are made, so the early error returns release them.
 */
#include "tools/pack/signing/minisign_signer.h"

#include <gcrypt.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "common/file.h"
#include "common/text.h"
#include "fetch/base64.h"
#include "payload/sha256.h"
#include "tools/pack/signing/gcrypt_init.h"

namespace qor::pack {
namespace {

constexpr size_t kBlock = 1048576;

Error sign_error(std::string text) { return Error::own(ErrorKind::Other, std::move(text)); }

struct ReleaseSexp {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, ReleaseSexp>;

struct CloseDigest {
  void operator()(gcry_md_hd_t h) const { gcry_md_close(h); }
};
using Digest = std::unique_ptr<std::remove_pointer_t<gcry_md_hd_t>, CloseDigest>;

// The 32 bytes of one part ("r" or "s") of an EdDSA signature.
bool signature_part(gcry_sexp_t signature, const char* name, uint8_t* out) {
  // Finds the sub-list that starts with the given name. It is a new object, released when the
  // function returns.
  Sexp part(gcry_sexp_find_token(signature, name, 0));
  if (!part) return false;
  size_t length = 0;
  // Element 0 is the name itself, so the value is element 1. The pointer leads into part, so the
  // bytes are copied out before part is released.
  const char* data = gcry_sexp_nth_data(part.get(), 1, &length);
  if (data == nullptr || length != 32) return false;
  std::memcpy(out, data, 32);
  return true;
}

// Signs the message itself and returns r then s, 32 bytes each. Callers that want a hashed form
// pass the digest as the message.
Result<std::array<uint8_t, 64>> ed25519_sign(const SecretKey& key, std::string_view message) {
  ensure_gcrypt();
  // The %b format below takes its length as an int, so a longer message would be cut by the cast.
  if (message.size() > INT_MAX) return sign_error("the message is too long to sign");
  gcry_sexp_t raw = nullptr;
  // The secret holds the seed in bytes 0 to 31 and the public key in bytes 32 to 63: q is the
  // second half, d the first.
  if (gcry_sexp_build(&raw, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))", 32,
                      key.secret.data() + 32, 32, key.secret.data()) != 0)
    return sign_error("libgcrypt refused the secret key");
  Sexp secret(raw);
  raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0)
    return sign_error("libgcrypt refused the message");
  Sexp data(raw);
  raw = nullptr;
  if (gcry_error_t e = gcry_pk_sign(&raw, data.get(), secret.get()); e != 0)
    return sign_error(std::string("Ed25519 signing failed: ") + gcry_strerror(e));
  Sexp signature(raw);
  std::array<uint8_t, 64> out{};
  if (!signature_part(signature.get(), "r", out.data()) || !signature_part(signature.get(), "s", out.data() + 32))
    return sign_error("libgcrypt gave an Ed25519 signature of an unexpected form");
  return out;
}

Result<Digest> open_digest(int algorithm) {
  gcry_md_hd_t raw = nullptr;
  if (gcry_md_open(&raw, algorithm, 0) != 0) return sign_error("libgcrypt lacks a digest");
  return Digest(raw);
}

}  // namespace

Result<std::string> minisign_text(const SecretKey& key, const std::array<uint8_t, 64>& digest,
                                  std::string_view untrusted_comment, std::string_view trusted_comment) {
  // The text has a fixed order of four lines; a line end inside a comment would push the following
  // lines out of place.
  if (untrusted_comment.find_first_of("\r\n") != std::string_view::npos ||
      trusted_comment.find_first_of("\r\n") != std::string_view::npos)
    return sign_error("a signature's comment must stay on one line");
  auto signature = ed25519_sign(key, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  if (!signature) return std::move(signature).error();
  // The signature line: algorithm "ED" (hashed), key id, signature.
  std::string line = "ED";
  // With an 8-byte key id the line is 2 + 8 + 64 = 74 bytes, or 100 base64 characters.
  line.append(reinterpret_cast<const char*>(key.key_id.data()), key.key_id.size());
  line.append(reinterpret_cast<const char*>(signature->data()), signature->size());
  // The global signature binds the trusted comment to the signature.
  std::string global_message(reinterpret_cast<const char*>(signature->data()), signature->size());
  // Only the comment's own text is signed, without the "trusted comment: " label, so a verifier
  // must strip the label before checking.
  global_message += trusted_comment;
  auto global = ed25519_sign(key, global_message);
  if (!global) return std::move(global).error();
  std::string text = "untrusted comment: ";
  text += untrusted_comment;
  text += "\n" + base64_encode(line) + "\ntrusted comment: ";
  text += trusted_comment;
  text += "\n" + base64_encode(std::string(reinterpret_cast<const char*>(global->data()), global->size())) + "\n";
  return text;
}

Result<SignedFile> sign_file(const std::filesystem::path& file, const SecretKey& key,
                             std::string_view untrusted_comment, std::string_view trusted_comment,
                             ProgressLine& progress) {
  // Needed here because the digests are opened before ed25519_sign makes its own call.
  ensure_gcrypt();
  Result<File> in = File::open_read(file);
  if (!in) return Error{in.error().kind, in.error().os_code, path_text(file) + ": " + in.error().text};
  Result<uint64_t> size = in->size();
  if (!size) return std::move(size).error();
  auto blake = open_digest(GCRY_MD_BLAKE2B_512);
  auto sha = open_digest(GCRY_MD_SHA256);
  if (!blake) return std::move(blake).error();
  if (!sha) return std::move(sha).error();
  progress.phase("signing", *size);
  std::vector<unsigned char> block(kBlock);
  uint64_t done = 0;
  for (;;) {
    Result<size_t> got = in->read_some(block.data(), block.size());
    if (!got) return Error{got.error().kind, got.error().os_code, path_text(file) + ": " + got.error().text};
    if (*got == 0) break;
    // Both digests take the same block, so the signature and the SHA-256 describe the same bytes
    // even if the file is being changed.
    gcry_md_write(blake->get(), block.data(), *got);
    gcry_md_write(sha->get(), block.data(), *got);
    progress.update(done += *got);
  }
  // The size was taken before reading, so a file that grew or shrank meanwhile gives an error
  // instead of a signature.
  if (done != *size) return sign_error(path_text(file) + " changed while it was signed");
  std::array<uint8_t, 64> digest{};
  std::memcpy(digest.data(), gcry_md_read(blake->get(), GCRY_MD_BLAKE2B_512), digest.size());
  auto text = minisign_text(key, digest, untrusted_comment, trusted_comment);
  if (!text) return std::move(text).error();
  // The pointer from gcry_md_read belongs to the digest handle, so the hex text is made while sha
  // is still open. 32 bytes give 64 digits.
  return SignedFile{std::move(text).value(), lower_hex(gcry_md_read(sha->get(), GCRY_MD_SHA256), 32), done};
}

}  // namespace qor::pack
