// Whether something is at a path, read without following a link; removing a folder that the
// swap made.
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

// Removes path when it is a real, empty folder: one that the swap made and emptied again. A link
// or junction there is someone else's (a swap cut short before it went aside) and stays.
inline Status remove_made_folder(const std::filesystem::path& path) {
  Result<Metadata> metadata = metadata_of(path);
  if (!metadata) return std::move(metadata).error();
  if (!metadata->is_folder || metadata->is_link) return Error::own(ErrorKind::Other, "not a folder of ours");
  return remove_empty_folder(path);
}

}  // namespace qor
