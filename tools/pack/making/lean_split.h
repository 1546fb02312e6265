// Which files of a new product folder a lean update carries and which it keeps: a file is kept
// when the old folder has the same bytes at the same path, unless a --carry pattern names it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "payload/index.h"
#include "payload/payload.h"
#include "tools/pack/making/product_folder.h"
#include "tools/pack/terminal/progress_line.h"

namespace qor::pack {

struct LeanSplit {
  std::vector<ProductFile> carried;
  std::vector<Kept> kept;
};

// Hashes both copies of every file that may be unchanged (same path, same size), showing the
// phase "reading" on `progress`.
Result<LeanSplit> split_for_lean(const std::vector<ProductFile>& old_files, const std::vector<ProductFile>& new_files,
                                 const std::vector<std::string>& carry, ProgressLine& progress);

// A file of the previous release as its full installer carries it: size and SHA-256.
struct HashedFile {
  uint64_t size = 0;
  std::string sha256;
};

// Every file's size and SHA-256 read straight out of a full installer's frame (float sections
// turned back into the file's bytes), without writing any of them to disk; phase "reading
// the previous release" on `progress`.
Result<std::map<std::string, HashedFile>> hashes_in_installer(const Payload& installer, ProgressLine& progress);

// Writes the files of a full installer that `wanted` names into `folder` (created), straight out
// of its frame, skipping the others; phase "reading the previous release" on `progress`. The
// files written, with their paths under `folder`.
Result<std::vector<ProductFile>> write_files_from_installer(const Payload& installer,
                                                            const std::set<std::string>& wanted,
                                                            const std::filesystem::path& folder,
                                                            ProgressLine& progress);

// As split_for_lean, against those hashes: only the new copy of each same-size file is read.
Result<LeanSplit> split_against(const std::map<std::string, HashedFile>& old, const std::vector<ProductFile>& new_files,
                                const std::vector<std::string>& carry, ProgressLine& progress);

}  // namespace qor::pack
