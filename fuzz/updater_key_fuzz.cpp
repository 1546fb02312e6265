// Fuzzes the key parsers: the input as the text of a minisign public key file, and as a
// product configuration. Every refusal carries one of the texts the key loading names.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fetch/minisign.h"
#include "fetch/updater_key.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qor::Result<qor::UpdaterKey> key = qor::parse_public_key(text);
  if (!key) require(key.error().text == qor::kInvalidEncoding || key.error().text == qor::kUnsupportedAlgorithm);

  qor::Result<qor::UpdaterKey> from_config = qor::updater_key_from(text);
  if (!from_config) {
    require(!from_config.error().text.empty());
    require(from_config.error().kind == qor::ErrorKind::InvalidData ||
            from_config.error().kind == qor::ErrorKind::UnexpectedEnd);
  }
  return 0;
}
