#include "common/file.h"
#include "common/log.h"
#include "common/text.h"
#include "payload/sha256.h"
#include "payload/unpack.h"

namespace qor {
namespace {

bool holds_one(const std::filesystem::path& folder, const Kept& kept, bool log = true) {
  std::optional<std::filesystem::path> rel = safe_relative_path(kept.path);
  if (!rel) return false;
  std::filesystem::path file = folder / *rel;
  auto refuse = [&] {
    if (log) write_log(path_text(file) + " is not the one this update keeps");
    return false;
  };
  Result<File> opened = File::open_read(file);
  if (!opened) return refuse();
  Result<uint64_t> size = opened->size();
  if (!size || *size != kept.size) return refuse();
  opened->close();
  Result<std::string> digest = sha256_of_file(file);
  // Exact text: a digest stored in upper-case digits does not match.
  if (!digest || *digest != kept.sha256) return refuse();
  return true;
}

}  // namespace

bool holds_kept_files(const std::filesystem::path& folder, const std::vector<Kept>& kept) {
  for (const Kept& k : kept) {
    if (!holds_one(folder, k)) return false;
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
    if (!holds_one(folder, p.base, false) && !holds_one(folder, patch_result(p, index.files), false)) {
      return holds_one(folder, p.base);  // false, and logged
    }
  }
  return true;
}

}  // namespace qor
