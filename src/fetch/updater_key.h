// The updater's public key, read from the product configuration embedded at build time.
#pragma once

#include <string_view>

#include "common/error.h"
#include "fetch/minisign.h"

namespace qor {

// The product configuration document as the build embedded it, byte for byte.
std::string_view product_configuration();

// The key at "/plugins/updater/pubkey" of a product configuration: a string holding base64 of
// the text of a minisign public key file. Errors: the JSON reader's text, "no updater pubkey",
// the base64 or UTF-8 reader's text, or the texts of parse_public_key.
Result<UpdaterKey> updater_key_from(std::string_view configuration);

// updater_key_from(product_configuration()).
Result<UpdaterKey> load_updater_key();

}  // namespace qor
