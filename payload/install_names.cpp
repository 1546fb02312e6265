#include "payload/install_names.h"

#include <map>
#include <set>

#include "common/debug_text.h"
#include "common/text.h"
#include "common/windows_names.h"

namespace qor {
namespace {

std::string key_of(std::wstring_view name) {
  std::string text;
  for (wchar_t c : name) text.push_back(static_cast<char>(c));  // the names above are ASCII
  return name_key(std::string_view(text));
}

Error invalid(std::string text) { return Error::own(ErrorKind::InvalidData, std::move(text)); }

// The parts of an index path, split at "/".
std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// The keys of every part of an index path, in order.
std::vector<std::string> part_keys(const std::vector<std::string_view>& parts) {
  std::vector<std::string> keys;
  keys.reserve(parts.size());
  for (std::string_view part : parts) keys.push_back(name_key(part));
  return keys;
}

// The key of a whole index path: the keys of its parts joined by "/".
std::string joined_key(const std::vector<std::string>& keys) {
  std::string key;
  for (const std::string& part : keys) key += (key.empty() ? "" : "/") + part;
  return key;
}

Status check_short_names(const std::map<std::string, std::map<std::string, std::string>>& folders) {
  // folder key -> name key -> the path (up to that name) as first written
  for (const auto& [folder, names] : folders) {
    for (const auto& [alias_key, alias_path] : names) {
      const std::string_view alias = std::string_view(alias_path).substr(alias_path.rfind('/') + 1);
      if (!shaped_like_short_name(alias)) continue;
      for (const auto& [other_key, other_path] : names) {
        const std::string_view other = std::string_view(other_path).substr(other_path.rfind('/') + 1);
        if (other_key != alias_key && could_be_short_name_of(alias, other)) {
          return invalid(debug_quoted(alias_path) + " may open " + debug_quoted(other_path) +
                         " on Windows (it is shaped like that name's short 8.3 alias)");
        }
      }
    }
  }
  return success();
}

}  // namespace

bool reserved_in_install_folder(std::string_view path) {
  static const std::set<std::string> reserved = [] {
    std::set<std::string> keys;
    for (std::wstring_view name :
         {kUninstallerFile, kStagingFolder, kOldFolder, kJournalFile, kMarkerFile, kFoldersFile}) {
      keys.insert(key_of(name));
    }
    // write_atomically's temporary siblings of the journal, the folder list and the marker.
    for (std::wstring_view name : {L".qor-transaction.tmp", L".qor-folders.tmp", L".qor-committed.tmp"}) {
      keys.insert(key_of(name));
    }
    return keys;
  }();
  return reserved.contains(name_key(path.substr(0, path.find('/'))));
}

std::string windows_path_problem(std::string_view path) {
  for (std::string_view part : parts_of(path)) {
    if (std::string problem = name_problem(part); !problem.empty()) return std::string(part) + ": " + problem;
  }
  return "";
}

Status check_distinct_on_windows(const std::vector<std::string_view>& paths) {
  std::map<std::string, std::string_view> files;  // key -> the path
  for (std::string_view path : paths) {
    auto [at, fresh] = files.emplace(joined_key(part_keys(parts_of(path))), path);
    if (!fresh) {
      return invalid(debug_quoted(at->second) + " and " + debug_quoted(path) + " are one file on Windows");
    }
  }
  std::map<std::string, std::map<std::string, std::string>> folders;
  for (std::string_view path : paths) {
    const std::vector<std::string_view> parts = parts_of(path);
    const std::vector<std::string> keys = part_keys(parts);
    std::string folder_key;
    for (size_t i = 0; i < parts.size(); ++i) {
      // Each prefix's key grows from the one before: every part is folded once.
      const std::string key = folder_key + (i ? "/" : "") + keys[i];
      const std::string written(path.substr(0, static_cast<size_t>(parts[i].data() + parts[i].size() - path.data())));
      if (i + 1 < parts.size()) {
        if (auto file = files.find(key); file != files.end()) {
          return invalid(debug_quoted(file->second) + " is a file where " + debug_quoted(path) + " needs a folder");
        }
      }
      folders[folder_key].emplace(keys[i], written);
      folder_key = key;
    }
  }
  return check_short_names(folders);
}

}  // namespace qor
