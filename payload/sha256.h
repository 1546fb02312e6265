// SHA-256 of a file's content, through libgcrypt.
#pragma once

#include <filesystem>
#include <string>

#include "common/error.h"

namespace qor {

// The digest as 64 lower-case hexadecimal digits; the file is read in pieces of 1 MiB.
Result<std::string> sha256_of_file(const std::filesystem::path& path);

}  // namespace qor
