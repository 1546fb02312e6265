/*
 * Replaces a file's whole content by writing a temporary sibling, flushing it and renaming it over
 * the target. An error before the rename returns early and leaves the old content under the target
 * name. The File lives in an inner block, so it is destroyed before the rename starts.
 */
#include "common/file.h"
#include "common/retry.h"
#include "install/fault_point.h"
#include "install/journal.h"

namespace qor {

Status rename_retrying(const std::filesystem::path& from, const std::filesystem::path& to) {
  return with_retry([&] { return rename_replacing(from, to); });
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  std::filesystem::path::string_type name = path.filename().native();
  auto dot = name.rfind('.');
  // data.json becomes data.tmp, while a name without a dot, or with only a leading one such as
  // .config, keeps all of itself and becomes .config.tmp.
  if (dot == std::filesystem::path::string_type::npos || dot == 0) {
    name += std::filesystem::path(".tmp").native();
  } else {
    name.resize(dot + 1);
    name += std::filesystem::path("tmp").native();
  }
  return path.parent_path() / name;
}

Status write_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path tmp = temporary_sibling(path);
  {
    Result<File> file = File::create_write(tmp);
    if (!file) return std::move(file).error();
    if (Status s = file->write_all(bytes.data(), bytes.size()); !s) return s;
    // On disk before the rename: after a power cut the name never points at missing data.
    if (Status s = file->flush(); !s) return s;
  }
  if (Status s = fault_point("written, not yet renamed:", tmp); !s) return s;
  return rename_retrying(tmp, path);
}

}  // namespace qor
