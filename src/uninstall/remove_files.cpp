#include "uninstall/remove_files.h"

#include <optional>

#include "common/file.h"
#include "common/retry.h"

namespace qor {

namespace {

bool is_not_found(const Status& s) { return !s.ok() && s.error().kind == ErrorKind::NotFound; }

// One pass over a tree: deletes what it can and returns the first failure. Links and
// junctions inside are deleted themselves; what they point at is never touched.
Status remove_tree_once(const std::filesystem::path& folder) {
  // An empty folder, or a junction named as the folder, goes in one call; only a real folder
  // with content is listed.
  Status removed = remove_empty_folder(folder);
  if (removed.ok() || is_not_found(removed)) return success();
  Result<std::vector<FolderEntry>> entries = list_folder(folder);
  if (!entries) {
    if (entries.error().kind == ErrorKind::NotFound) return success();
    return std::move(entries).error();
  }
  std::optional<Error> first;
  for (const FolderEntry& entry : *entries) {
    std::filesystem::path path = folder / entry.name;
    Status s = entry.is_folder        ? remove_tree_once(path)
               : entry.is_folder_link ? remove_empty_folder(path)
                                      : delete_file(path);
    if (!s.ok() && !is_not_found(s) && !first) first = std::move(s).error();
  }
  if (first) return std::move(*first);
  removed = remove_empty_folder(folder);
  if (removed.ok() || is_not_found(removed)) return success();
  return removed;
}

// A plain relative path: no drive, no root, no "." or ".." part.
bool stays_inside(const std::filesystem::path& entry) {
  if (entry.empty() || entry.has_root_name() || entry.has_root_directory()) return false;
  for (const std::filesystem::path& part : entry) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

}  // namespace

Status remove_file_retrying(const std::filesystem::path& path) {
  return with_retry([&] { return delete_file(path); });
}

Status remove_tree_retrying(const std::filesystem::path& path) {
  return with_retry([&] { return remove_tree_once(path); });
}

std::vector<RemovalFailure> remove_listed_files(const std::filesystem::path& base,
                                                const std::vector<std::filesystem::path>& entries) {
  std::vector<RemovalFailure> failures;
  for (const std::filesystem::path& entry : entries) {
    if (!stays_inside(entry)) {
      failures.push_back({entry, Error::own(ErrorKind::InvalidInput, "not a relative path inside the folder")});
      continue;
    }
    Status s = remove_file_retrying(base / entry);
    if (!s.ok() && !is_not_found(s)) failures.push_back({entry, std::move(s).error()});
    // Emptied parents go too, innermost first; the first that stays ends the walk, and base
    // itself is never removed here.
    for (std::filesystem::path parent = entry.parent_path(); !parent.empty(); parent = parent.parent_path()) {
      if (!remove_empty_folder(base / parent).ok()) break;
    }
  }
  return failures;
}

}  // namespace qor
