// Which files of a new product folder a lean update carries and which it keeps: a file is kept
// when the old folder has the same bytes at the same path, unless a --carry pattern names it.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "payload/index.h"
#include "tools/pack/product_folder.h"
#include "tools/pack/progress_line.h"

namespace qor::pack {

struct LeanSplit {
  std::vector<ProductFile> carried;
  std::vector<Kept> kept;
};

// Hashes both copies of every file that may be unchanged (same path, same size), showing the
// phase "reading" on `progress`.
Result<LeanSplit> split_for_lean(const std::vector<ProductFile>& old_files, const std::vector<ProductFile>& new_files,
                                 const std::vector<std::string>& carry, ProgressLine& progress);

}  // namespace qor::pack
