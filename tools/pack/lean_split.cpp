/*
 * Sorts the files of a new folder into kept and carried ones by path, size and then SHA-256. The
 * old files go into a map by path, same_size_before picks the old copy worth reading, and
 * kept_form hashes the pair. split_for_lean makes that choice twice, first to total the bytes to
 * read and then to do the work, so both passes must agree or the progress would miss its total.
 * Both lists follow the order of new_files, and an old file with no counterpart there lands in
 * neither.
 */
#include "tools/pack/lean_split.h"

#include <map>

#include "common/text.h"
#include "payload/sha256.h"
#include "tools/pack/float_rule.h"

namespace qor::pack {
namespace {

bool matches_any(const std::vector<std::string>& patterns, const std::string& path) {
  for (const std::string& p : patterns) {
    if (glob_matches(p, path)) return true;
  }
  return false;
}

// The old file at the same path with the same size, whose bytes must be compared; none when the
// file changed for sure or is carried anyway.
const ProductFile* same_size_before(const ProductFile& file, const std::map<std::string, ProductFile>& old,
                                    const std::vector<std::string>& carry) {
  if (matches_any(carry, file.path)) return nullptr;
  auto before = old.find(file.path);
  if (before == old.end() || before->second.size != file.size) return nullptr;
  // Points into `old`, so the map must outlive the result and keep this element.
  return &before->second;
}

// Kept when the old folder has the same bytes at the same path.
Result<std::optional<Kept>> kept_form(const ProductFile& file, const ProductFile* before) {
  if (before == nullptr) return std::optional<Kept>();
  auto now = sha256_of_file(file.full_path);
  if (!now) return Error{now.error().kind, now.error().os_code, path_text(file.full_path) + ": " + now.error().text};
  auto then = sha256_of_file(before->full_path);
  if (!then)
    return Error{then.error().kind, then.error().os_code, path_text(before->full_path) + ": " + then.error().text};
  if (*now != *then) return std::optional<Kept>();
  return std::optional<Kept>(Kept{file.path, file.size, *now});
}

}  // namespace

Result<LeanSplit> split_for_lean(const std::vector<ProductFile>& old_files, const std::vector<ProductFile>& new_files,
                                 const std::vector<std::string>& carry, ProgressLine& progress) {
  std::map<std::string, ProductFile> old;
  for (const ProductFile& f : old_files) old.emplace(f.path, f);
  uint64_t to_read = 0;
  for (const ProductFile& f : new_files) {
    // Both copies are hashed, so a pair of 100-byte files counts 200 bytes.
    if (same_size_before(f, old, carry) != nullptr) to_read += 2 * f.size;
  }
  progress.phase("reading", to_read);
  LeanSplit split;
  uint64_t read = 0;
  for (const ProductFile& f : new_files) {
    const ProductFile* before = same_size_before(f, old, carry);
    auto kept = kept_form(f, before);
    if (!kept) return std::move(kept).error();
    if (*kept) {
      split.kept.push_back(**kept);
    } else {
      split.carried.push_back(f);
    }
    if (before != nullptr) progress.update(read += 2 * f.size);
  }
  return split;
}

}  // namespace qor::pack
