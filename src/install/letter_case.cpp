#include "install/letter_case.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "common/log.h"
#include "common/name_on_disk.h"
#include "common/path.h"
#include "common/text.h"

namespace qor {
namespace {

// Calls visit for every folder on the way to path and for path itself, outermost first.
template <typename Visit>
void for_each_prefix(const std::filesystem::path& path, Visit visit) {
  std::filesystem::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    visit(prefix);
  }
}

}  // namespace

std::vector<std::filesystem::path> respelled_entries(const std::vector<std::filesystem::path>& previous,
                                                     const std::vector<std::filesystem::path>& names) {
  std::map<std::string, std::filesystem::path> spelled_before;
  for (const auto& path : previous) {
    for_each_prefix(path, [&](const std::filesystem::path& p) { spelled_before.emplace(path_key(p), p); });
  }
  std::set<std::filesystem::path> seen;
  std::vector<std::filesystem::path> entries;
  for (const auto& name : names) {
    for_each_prefix(name, [&](const std::filesystem::path& p) {
      auto before = spelled_before.find(path_key(p));
      if (before != spelled_before.end() && before->second.filename() != p.filename() && seen.insert(p).second) {
        entries.push_back(p);
      }
    });
  }
  // Fewer parts first: a folder is spelled anew before what lies in it is looked at.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::distance(a.begin(), a.end()) < std::distance(b.begin(), b.end());
  });
  return entries;
}

void match_letter_case(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& entries) {
  for (const auto& entry : entries) {
    const std::filesystem::path at = folder / entry;
    Result<std::filesystem::path> spelled = name_on_disk(at);
    if (!spelled || *spelled == entry.filename() || path_key(*spelled) != path_key(entry.filename())) continue;
    // From the name as it is on disk: a rename from the wanted spelling to itself changes nothing.
    if (Status s = respell(at.parent_path() / *spelled, entry.filename()); !s) {
      write_log("letter case of " + path_text(at) + " not changed: " + s.error().text);
      continue;
    }
    // Wine 8 answers success to a rename that changes only letter case, and changes nothing.
    if (Result<std::filesystem::path> now = name_on_disk(at); now && *now != entry.filename()) {
      write_log("letter case of " + path_text(at) + " not changed: the file system kept " + path_text(*now));
    }
  }
}

}  // namespace qor
