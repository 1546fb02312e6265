// A file and its minisign signature checked as the setup checks a download: the same
// SignatureCheck (key id, hashed form, Ed25519 over BLAKE2b-512, global signature), fed the
// file from its start in blocks of 1 MiB.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "fetch/minisign.h"
#include "tools/pack/terminal/progress_line.h"

namespace qor::pack {

// `signature_text` is the .minisig text itself (the setup gets its base64, which is made
// here). Gives the version the trusted comment names, none when it names none.
Result<std::optional<std::string>> verify_as_setup(const std::filesystem::path& file, std::string_view signature_text,
                                                   const UpdaterKey& key, ProgressLine& progress);

}  // namespace qor::pack
