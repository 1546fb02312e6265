// The updater key that a bare setup.exe carries: its product configuration is embedded
// verbatim, so the key is found as the configuration's "pubkey" string in the image.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "fetch/minisign.h"

namespace qor::pack {

// Every `"pubkey": "..."` in the bytes whose value reads as a minisign public key (base64 of
// the key file's text); exactly one distinct key must be found.
Result<UpdaterKey> updater_key_in_image(std::string_view image);

Result<UpdaterKey> updater_key_in_setup(const std::filesystem::path& setup);

// The latest.json addresses that the product's own updater reads: the product configuration's
// `"endpoints": [...]` of https:// addresses, in order, duplicates dropped; exactly one
// distinct list must be found.
Result<std::vector<std::string>> updater_endpoints_in_image(std::string_view image);
Result<std::vector<std::string>> updater_endpoints_in_setup(const std::filesystem::path& setup);

// A key id as minisign prints it: the 8 bytes read as a little-endian number, 16 hex digits.
std::string key_id_text(const KeyId& id);

}  // namespace qor::pack
