#include "install/install_plan.h"

#include <algorithm>
#include <limits>
#include <set>

#include "common/file.h"
#include "common/log.h"
#include "common/path.h"
#include "common/product.h"
#include "common/text.h"
#include "uninstall/remove_files.h"

namespace qor {
namespace {

bool is_file(const std::filesystem::path& path) {
  Result<Metadata> metadata = metadata_of(path);
  return metadata && !metadata->is_folder;
}

void add_safe(std::vector<std::filesystem::path>& out, const std::string& text) {
  if (std::optional<std::filesystem::path> path = safe_relative_path(text)) out.push_back(std::move(*path));
}

}  // namespace

std::optional<std::string> other_program(const std::filesystem::path& folder) {
  if (is_file(folder / L"qor-dev.exe")) return std::string("QOR Dev");
  Result<std::optional<Payload>> uninstaller = read_payload(folder / L"uninstall.exe");
  if (!uninstaller) return std::nullopt;
  if (!uninstaller->has_value()) {
    if (is_file(folder / L"qor.exe")) return std::nullopt;
    return std::string("другая программа");
  }
  const std::optional<std::string>& product = (*uninstaller)->index.product;
  if (!product || is_our_product(*product)) return std::nullopt;
  return *product;
}

std::string other_program_message(const std::filesystem::path& folder, std::string_view other) {
  return "В папке " + path_text(folder) + " стоит " + std::string(other) +
         ". Выберите для QOR другую папку: эти две программы ставятся рядом, а не друг на друга.";
}

uint64_t space_needed(const Index& index) {
  uint64_t need = kFreeSpaceReserve;
  for (const Entry& entry : index.files) {
    if (entry.size > std::numeric_limits<uint64_t>::max() - need) return std::numeric_limits<uint64_t>::max();
    need += entry.size;
  }
  return need;
}

std::string megabytes(uint64_t bytes) {
  return std::to_string(bytes / kMegabyte + (bytes % kMegabyte != 0 ? 1 : 0)) + " МБ";
}

std::optional<uint64_t> free_space_near(const std::filesystem::path& folder,
                                        const std::function<Result<uint64_t>(const std::filesystem::path&)>& ask) {
  for (std::filesystem::path at = folder;; at = at.parent_path()) {
    if (metadata_of(at)) {
      Result<uint64_t> free = ask(at);
      if (!free) return std::nullopt;
      return *free;
    }
    if (!at.has_relative_path() || at.parent_path() == at) return std::nullopt;
  }
}

std::optional<std::string> free_space_refusal(uint64_t need, uint64_t free) {
  if (free >= need) return std::nullopt;
  return "На диске не хватает места: нужно " + megabytes(need) + ", свободно " + megabytes(free) + ".";
}

std::vector<std::filesystem::path> name_list(const Index& index) {
  std::vector<std::filesystem::path> names;
  size_t products = 0;
  for (const Entry& entry : index.files) {
    // Byte for byte: "QOR.exe" or "bin/qor.exe" keep their place.
    if (entry.path == "qor.exe") {
      ++products;
      continue;
    }
    add_safe(names, entry.path);
  }
  names.push_back(std::filesystem::path(L"uninstall.exe"));
  names.insert(names.end(), products, std::filesystem::path(L"qor.exe"));
  return names;
}

std::vector<std::filesystem::path> kept_list(const Index& index) {
  std::vector<std::filesystem::path> kept;
  if (!index.lean) return kept;
  for (const Kept& k : index.lean->kept) add_safe(kept, k.path);
  return kept;
}

std::vector<std::filesystem::path> previous_set(const Result<std::optional<Payload>>& uninstaller) {
  std::vector<std::filesystem::path> previous;
  if (!uninstaller || !uninstaller->has_value()) return previous;
  for (const Entry& entry : (*uninstaller)->index.files) add_safe(previous, entry.path);
  return previous;
}

std::vector<std::filesystem::path> stale_files(const std::vector<std::filesystem::path>& previous,
                                               const std::vector<std::filesystem::path>& names,
                                               const std::vector<std::filesystem::path>& kept) {
  // Windows names ignore letter case: "Models/a.bin" of the previous version is the same file
  // as "models/a.bin" of the new one, and deleting it would delete the new file.
  std::set<std::string> staying;
  // A previous file where the new set has a folder (plugins becoming plugins\a.dll) went aside
  // with the previous set in the swap; its name is now that folder, which deleting would only
  // refuse, after about 4.5 s of retries of an access-denied error.
  auto stay = [&](const std::filesystem::path& path) {
    for (std::filesystem::path p = path; !p.empty(); p = p.parent_path()) staying.insert(path_key(p));
  };
  for (const auto& path : names) stay(path);
  for (const auto& path : kept) stay(path);
  std::vector<std::filesystem::path> stale;
  for (const auto& path : previous) {
    if (!staying.contains(path_key(path))) stale.push_back(path);
  }
  return stale;
}

namespace {

// The stale paths that the volume itself does not resolve to a file of the installed set.
std::vector<std::filesystem::path> not_installed_on_this_volume(const std::filesystem::path& folder,
                                                                std::vector<std::filesystem::path> stale,
                                                                const std::vector<std::filesystem::path>& installed) {
  const std::optional<std::filesystem::path> root = canonical_path(folder);
  if (stale.empty() || !root) return stale;
  std::set<std::string> keys;
  for (const auto& path : installed) keys.insert(path_key(path));
  std::erase_if(stale, [&](const std::filesystem::path& path) {
    const std::optional<std::filesystem::path> opened = canonical_path(folder / path);
    if (!opened) return false;  // nothing there, or nothing to learn: the removal decides
    // Compared as text: std::filesystem takes a "\\?\C:" root apart in its own way.
    const std::string inner = path_text(*opened), outer = path_text(*root);
    if (inner.size() <= outer.size() + 1 || (inner[outer.size()] != '\\' && inner[outer.size()] != '/') ||
        path_key(path_from_text(inner.substr(0, outer.size()))) != path_key(*root)) {
      return false;
    }
    const std::string relative = inner.substr(outer.size() + 1);
    if (!keys.contains(path_key(path_from_text(relative)))) return false;
    write_log("stale " + path_text(folder / path) + " kept: this volume opens " + relative + " by that name");
    return true;
  });
  return stale;
}

}  // namespace

void remove_stale_files(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& stale,
                        const std::vector<std::filesystem::path>& installed) {
  for (const RemovalFailure& failure :
       remove_listed_files(folder, not_installed_on_this_volume(folder, stale, installed))) {
    write_log("stale " + path_text(folder / failure.entry) + " not removed: " + failure.error.text);
  }
}

std::vector<std::filesystem::path> stale_after_commit(const Result<std::optional<Payload>>& previous_uninstaller,
                                                      const Result<std::optional<Payload>>& current_uninstaller) {
  // Without the new set's own list nothing can be told stale.
  if (!current_uninstaller || !current_uninstaller->has_value()) return {};
  std::vector<std::filesystem::path> names = previous_set(current_uninstaller);
  names.push_back(std::filesystem::path(L"uninstall.exe"));
  return stale_files(previous_set(previous_uninstaller), names, {});
}

}  // namespace qor
