#include <optional>

#include "common/file.h"
#include "common/log.h"
#include "common/text.h"
#include "payload/sha256.h"
#include "payload/unpack.h"

namespace qor {
namespace {

// Whether folder holds the file unchanged: none for a path that is not safe.
std::optional<bool> unchanged(const std::filesystem::path& folder, const Kept& kept) {
  std::optional<std::filesystem::path> rel = safe_relative_path(kept.path);
  if (!rel) return std::nullopt;
  std::filesystem::path file = folder / *rel;
  Result<File> opened = File::open_read(file);
  if (!opened) return false;
  Result<uint64_t> size = opened->size();
  if (!size || *size != kept.size) return false;
  opened->close();
  Result<std::string> digest = sha256_of_file(file);
  // Exact text: a digest stored in upper-case digits does not match.
  return digest && *digest == kept.sha256;
}

// The check's answer for one file, logged when it is a file that is not there as it should be.
bool holds_one(const std::filesystem::path& folder, const Kept& kept, std::optional<bool> found) {
  if (found == false)
    write_log(path_text(folder / *safe_relative_path(kept.path)) + " is not the one this update keeps");
  return found == true;
}

// Whether the kept file, or a folder on its way inside folder, is a link or junction. The swap
// moves such a link aside whole when the update places a file below it, and the kept files
// would leave with it; and what lies behind a link is not the install folder's to keep.
bool behind_a_link(const std::filesystem::path& folder, const Kept& kept) {
  std::optional<std::filesystem::path> rel = safe_relative_path(kept.path);
  if (!rel) return false;
  std::filesystem::path at = folder;
  for (const std::filesystem::path& part : *rel) {
    at /= part;
    Result<Metadata> metadata = metadata_of(at);
    if (!metadata) return false;
    if (metadata->is_link) {
      write_log(path_text(at) + " is a link: the update cannot keep what lies behind it");
      return true;
    }
  }
  return false;
}

}  // namespace

bool holds_kept_files(const std::filesystem::path& folder, const std::vector<Kept>& kept) {
  for (const Kept& k : kept) {
    if (behind_a_link(folder, k) || !holds_one(folder, k, unchanged(folder, k))) return false;
  }
  return true;
}

bool fits_lean_update(const std::filesystem::path& folder, const Index& index) {
  if (!index.lean) return true;
  if (!holds_kept_files(folder, index.lean->kept)) return false;
  if (!index.lean->patched) return true;
  for (const Patched& p : *index.lean->patched) {
    // The file the patch gives may be there already: this update, run again after a cut that
    // came once it had committed.
    std::optional<bool> base = unchanged(folder, p.base);
    if (base == true || unchanged(folder, patch_result(p, index.files)) == true) continue;
    return holds_one(folder, p.base, base);  // false, and logged
  }
  return true;
}

}  // namespace qor
