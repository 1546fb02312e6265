// SHA-256 of a file's content, and the lower-case hexadecimal form of digests.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "common/error.h"

namespace qor {

// Bytes as lower-case hexadecimal digits, two for each.
std::string lower_hex(const unsigned char* bytes, size_t n);

// The digest as 64 lower-case hexadecimal digits; the file is read in pieces of 1 MiB.
Result<std::string> sha256_of_file(const std::filesystem::path& path);

}  // namespace qor
