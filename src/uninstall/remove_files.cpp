#include "uninstall/remove_files.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>

#include "common/file.h"
#include "common/retry.h"

namespace qor {

namespace {

bool is_not_found(const Status& s) { return !s.ok() && s.error().kind == ErrorKind::NotFound; }

// One pass over a tree: deletes what it can and returns the first failure. Links and
// junctions, the tree's own name included, are deleted themselves; what they point at is never
// touched.
Status remove_tree_once(const std::filesystem::path& folder) {
  Result<Metadata> metadata = metadata_of(folder);
  if (!metadata) {
    if (metadata.error().kind == ErrorKind::NotFound) return success();
    return std::move(metadata).error();
  }
  if (metadata->is_link) return remove_link(folder);
  if (!metadata->is_folder) return Error::own(ErrorKind::InvalidInput, "not a folder");
  // An empty folder goes in one call; only a folder with content is listed.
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
    Status s = entry.is_link ? remove_link(path) : entry.is_folder ? remove_tree_once(path) : delete_file(path);
    if (!s.ok() && !is_not_found(s) && !first) first = std::move(s).error();
  }
  if (first) return std::move(*first);
  removed = remove_empty_folder(folder);
  if (removed.ok() || is_not_found(removed)) return success();
  return removed;
}

// The first part of entry, from base down, that is a link (the entry itself included); empty
// when there is none. A part that is missing ends the walk: the entry is gone too.
Result<std::filesystem::path> first_link(const std::filesystem::path& base, const std::filesystem::path& entry) {
  std::filesystem::path prefix;
  for (const std::filesystem::path& part : entry) {
    prefix /= part;
    Result<Metadata> metadata = metadata_of(base / prefix);
    if (!metadata) {
      if (metadata.error().kind == ErrorKind::NotFound) return std::filesystem::path();
      return std::move(metadata).error();
    }
    if (metadata->is_link) return prefix;
  }
  return std::filesystem::path();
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
      failures.push_back({entry, Error::own(ErrorKind::InvalidInput, "not a relative path inside the folder"), {}});
      continue;
    }
    // A link on the way is the end: the link itself goes, and nothing behind it is touched.
    Result<std::filesystem::path> link = first_link(base, entry);
    if (!link) {
      failures.push_back({entry, std::move(link).error(), {}});
      continue;
    }
    const std::filesystem::path removed = link->empty() ? entry : *link;
    Status s =
        link->empty() ? remove_file_retrying(base / entry) : with_retry([&] { return remove_link(base / removed); });
    if (!s.ok() && !is_not_found(s)) failures.push_back({entry, std::move(s).error(), *link});
    // Emptied parents go too, innermost first; the first that stays ends the walk, and base
    // itself is never removed here.
    for (std::filesystem::path parent = removed.parent_path(); !parent.empty(); parent = parent.parent_path()) {
      if (!remove_empty_folder(base / parent).ok()) break;
    }
  }
  return failures;
}

std::vector<std::filesystem::path> folders_on_the_way(const std::filesystem::path& base,
                                                      const std::vector<std::filesystem::path>& entries) {
  std::vector<std::filesystem::path> folders;
  std::set<std::filesystem::path> seen;
  for (const std::filesystem::path& entry : entries) {
    if (!stays_inside(entry)) continue;
    for (std::filesystem::path parent = entry.parent_path(); !parent.empty(); parent = parent.parent_path()) {
      if (seen.insert(parent).second) folders.push_back(parent);
    }
  }
  // More parts first: a folder is tried only after every folder inside it.
  std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  for (std::filesystem::path& folder : folders) folder = base / folder;
  return folders;
}

}  // namespace qor
