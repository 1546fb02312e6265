// Strict base64 (RFC 4648, standard alphabet, with padding): the form of minisign's key and
// signature lines and of the texts that carry them.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qor {

// Decodes text whose length is a multiple of 4, with '=' only as the final padding and zero
// bits after the last byte. Anything else (line ends and spaces included) is refused.
Result<std::string> base64_decode(std::string_view text);

// Encodes bytes in the same form (with padding, no line ends).
std::string base64_encode(std::string_view bytes);

// Checks that text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
Status check_utf8(std::string_view text);

}  // namespace qor
