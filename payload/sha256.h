// SHA-256 of a file's content, through libgcrypt, and libgcrypt's one-time set-up.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "common/error.h"

namespace qor {

// Initialises libgcrypt once per process; every user calls it before its first libgcrypt call.
void ensure_gcrypt();

// Bytes as lower-case hexadecimal digits, two for each.
std::string lower_hex(const unsigned char* bytes, size_t n);

// The digest as 64 lower-case hexadecimal digits; the file is read in pieces of 1 MiB.
Result<std::string> sha256_of_file(const std::filesystem::path& path);

}  // namespace qor
