// Deleting the files of an installed copy: one file, a folder tree, or a list of entries under
// a folder. Renames and deletions that another program briefly blocks are retried (retry.h).
// A read-only file or folder is deleted too (file.h), and a link or junction met on the way is
// deleted itself: nothing behind it is ever touched.
#pragma once

#include <filesystem>
#include <vector>

#include "common/error.h"

namespace qor {

// Deletes one file; errors 5, 32 and 33 retried (31 attempts, 150 ms apart).
Status remove_file_retrying(const std::filesystem::path& path);
// Deletes a folder with everything in it; a missing folder counts as deleted. A link named as
// the folder is deleted itself.
Status remove_tree_retrying(const std::filesystem::path& path);
struct RemovalFailure {
  std::filesystem::path entry;
  Error error;
  // The link on the entry's way (or the entry itself, when a link) that was to go in its place;
  // empty when the entry itself failed. Nothing there may be deleted later by its path: that
  // would reach through the link.
  std::filesystem::path link;
};
// Deletes each entry under base (missing counts as deleted), then its emptied parents. When a
// part of the entry's path below base is a link, that link is what goes, never the entry
// behind it, and the walk up the emptied parents starts above the link.
std::vector<RemovalFailure> remove_listed_files(const std::filesystem::path& base,
                                                const std::vector<std::filesystem::path>& entries);
// The folders between base and each entry, as full paths, each once, every folder before the
// folders that hold it (base itself not included): the folders that deleting the entries later,
// after exit, may empty.
std::vector<std::filesystem::path> folders_on_the_way(const std::filesystem::path& base,
                                                      const std::vector<std::filesystem::path>& entries);

}  // namespace qor
