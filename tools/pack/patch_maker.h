// Byte-level patches for lean updates: a changed file compressed by zstd with the old release's
// copy as its prefix (zstd's patch-from), so that the setup rebuilds it from the installed copy.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "common/error.h"
#include "payload/index.h"
#include "tools/pack/installer_writer.h"
#include "tools/pack/product_folder.h"

namespace qor::pack {

// The patch frame that turns `base` into `now`: the compression's level and threads, a window
// that covers the base and the new file (at most 2^27, so both files are at most
// kPatchFileLimit), its content size and a checksum.
Result<std::vector<unsigned char>> make_patch(const std::filesystem::path& base, const std::filesystem::path& now,
                                              const Compression& c);

// The patch when it is smaller than the file compressed alone; none when the file is better
// carried whole or either copy is larger than the setup patches.
Result<std::optional<std::vector<unsigned char>>> patch_if_smaller(const ProductFile& base, const ProductFile& now,
                                                                   const Entry& whole, const Compression& c);

}  // namespace qor::pack
