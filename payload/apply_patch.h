// Applying one patch of a lean update: the base is read from the installed copy and checked once
// more (the copy may have changed since the update looked at it), then the patch frame is
// decoded against it straight into the new file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "common/error.h"
#include "payload/buffered_writer.h"
#include "payload/index.h"

namespace qor {

// The text that ends the error of a base that is missing or no longer the one the update names.
inline constexpr char kChangedBase[] = " changed after it was checked";

// True for the error of a base that changed after the check.
bool is_changed_base(const Error& error);

// The base's bytes, when `installed` still holds it with its size and SHA-256.
Result<std::vector<unsigned char>> read_base(const std::filesystem::path& installed, const Kept& base);

// Decodes the patch frame at [offset, offset + patched.patch) of `file` against the base into
// `writer`: exactly `size` bytes, a frame that fills its region, in pieces of at most
// piece.size() bytes, calling `written` after each.
Status apply_patch(const std::filesystem::path& file, uint64_t offset, const Patched& patched, uint64_t size,
                   std::vector<unsigned char> base, std::vector<unsigned char>& piece, BufferedWriter& writer,
                   const std::function<void(uint64_t)>& written);

}  // namespace qor
