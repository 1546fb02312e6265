// The minisign check of a download: prepared from the signature text before any byte
// arrives, fed every block as it arrives, finished once the transfer is complete.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file.h"
#include "fetch/minisign.h"

namespace qor {

class SignatureCheck {
 public:
  SignatureCheck(SignatureCheck&&) noexcept;
  SignatureCheck& operator=(SignatureCheck&&) noexcept;
  ~SignatureCheck();

  // Decodes the signature text (base64 of a minisign signature file), checks its form, that
  // it was made with `key` and that it is of the hashed kind, and starts the BLAKE2b-512
  // digest. Errors carry the texts of minisign.h, or the base64 or UTF-8 reader's own.
  static Result<SignatureCheck> prepare(std::string_view signature_text, const UpdaterKey& key);

  void feed(const void* data, size_t size);

  // Verifies the signature over the digest, then the global signature over the signature and
  // the trusted comment. Call once, after the last block.
  [[nodiscard]] Status finish();

  // The version that the trusted comment names; none until finish() has succeeded, since
  // only then is the comment known to be the signer's.
  std::optional<std::string> signed_version() const;

 private:
  struct State;
  explicit SignatureCheck(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Checks the signature once more over a stored file, read through `file` from its start in
// blocks of 1 MiB. A read failure gives "I/O error: {error}".
[[nodiscard]] Status check_stored_file(File& file, std::string_view signature_text, const UpdaterKey& key);

}  // namespace qor
