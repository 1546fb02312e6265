#include "common/file.h"
#include "common/log.h"
#include "common/text.h"
#include "payload/sha256.h"
#include "payload/unpack.h"

namespace qor {
namespace {

bool holds_one(const std::filesystem::path& folder, const Kept& kept) {
  std::optional<std::filesystem::path> rel = safe_relative_path(kept.path);
  if (!rel) return false;
  std::filesystem::path file = folder / *rel;
  auto refuse = [&] {
    write_log(path_text(file) + " is not the one this update keeps");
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

}  // namespace qor
