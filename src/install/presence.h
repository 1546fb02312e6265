// Whether something is at a path, read without following a link.
#pragma once

#include <filesystem>

#include "common/error.h"
#include "common/file.h"

namespace qor {

// True when an entry of any kind is there, false when nothing is; other errors are returned.
inline Result<bool> has_entry(const std::filesystem::path& path) {
  Result<Metadata> metadata = metadata_of(path);
  if (metadata) return true;
  if (metadata.error().kind == ErrorKind::NotFound) return false;
  return std::move(metadata).error();
}

}  // namespace qor
