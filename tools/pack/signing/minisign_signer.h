// Signs files in minisign's hashed form ("ED": Ed25519 over the file's BLAKE2b-512 digest),
// writing the four-line signature text that stock minisign writes and verifies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"
#include "tools/pack/signing/minisign_key.h"
#include "tools/pack/terminal/progress_line.h"

namespace qor::pack {

// The minisign signature text of a file whose BLAKE2b-512 digest is `digest`: untrusted
// comment, signature line, "trusted comment: " line, and the global signature over the
// signature and the trusted comment. Comments hold no line ends.
Result<std::string> minisign_text(const SecretKey& key, const std::array<uint8_t, 64>& digest,
                                  std::string_view untrusted_comment, std::string_view trusted_comment);

struct SignedFile {
  std::string signature;  // the .minisig text
  std::string sha256;     // the file's SHA-256, 64 lower-case hex digits (WinGet wants it)
  uint64_t size = 0;
};

// Reads the file once, for both digests, showing the phase "signing" on `progress`.
Result<SignedFile> sign_file(const std::filesystem::path& file, const SecretKey& key,
                             std::string_view untrusted_comment, std::string_view trusted_comment,
                             ProgressLine& progress);

}  // namespace qor::pack
