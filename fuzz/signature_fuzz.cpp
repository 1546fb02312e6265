// Fuzzes the signature parser and the check built on it. The input is read as the text of a
// minisign signature file, and also, base64-encoded, as the signature text of a download; a
// check prepared from it is fed the input and finished. Every refusal carries one of the
// verifier's texts; nothing that was not signed by the test key may verify.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fetch/minisign.h"
#include "fetch/signature_check.h"
#include "fetch/test_support.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool one_of(const std::string& text, std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (text == t) return true;
  }
  return false;
}

// The committed test key's public half; its secret half signs nothing the fuzzer makes.
const qor::UpdaterKey& test_key() {
  static const qor::UpdaterKey key = qor::parse_public_key(
                                         "untrusted comment: minisign public key 6E914CB9134C965\n"
                                         "RWRlyTSRyxTpBn1E8LjAw5xhJrTheyJAXHmW4ojlGwP6lJE+nYr9tgnH\n")
                                         .value();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qor::Result<qor::MinisignSignature> parsed = qor::parse_signature(text);
  if (!parsed) {
    require(one_of(parsed.error().text, {qor::kInvalidEncoding, qor::kUnsupportedAlgorithm}));
  } else {
    require(parsed->algorithm[0] == 'E' && (parsed->algorithm[1] == 'd' || parsed->algorithm[1] == 'D'));
  }

  // A key with the signature's id, so that the check reaches the verification.
  qor::UpdaterKey key = test_key();
  if (parsed) key.key_id = parsed->key_id;
  qor::Result<qor::SignatureCheck> check = qor::SignatureCheck::prepare(qor::testing::encode64(text), key);
  if (!check) {
    const std::string& e = check.error().text;
    require(e.starts_with("invalid UTF-8 at offset ") ||
            one_of(e, {qor::kInvalidEncoding, qor::kUnsupportedAlgorithm, qor::kOtherKey, qor::kLegacySignature}));
    return 0;
  }
  require(parsed.ok() && parsed->algorithm[1] == 'D');
  check->feed(data, size);
  qor::Status finished = check->finish();
  if (!finished) {
    require(finished.error().text == qor::kVerificationFailed);
    require(!check->signed_version().has_value());
  }
  return 0;
}
