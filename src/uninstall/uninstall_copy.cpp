#include <windows.h>

#include <shlobj.h>

#include <string>

#include "common/file.h"
#include "common/log.h"
#include "common/path.h"
#include "common/text.h"
#include "payload/payload.h"
#include "system/windows/known_folder.h"
#include "system/windows/registry_entries.h"
#include "system/windows/shortcuts.h"
#include "uninstall/remove_files.h"
#include "uninstall/uninstall.h"

namespace qor {

namespace {

const wchar_t kUninstaller[] = L"uninstall.exe";

std::optional<std::filesystem::path> own_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // A full buffer means the name was cut: ask again with more room.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

// The registry names this copy unless it names a folder that is not the same place.
bool registry_names_this_copy(const std::filesystem::path& folder) {
  std::optional<InstalledCopy> installed = read_installed();
  return !installed || same_place(installed->location, folder);
}

// The index's files that the safe-path rule lets through, in index order. A damaged index
// can thus never reach outside the install folder.
std::vector<std::filesystem::path> safe_entries(const Index& index) {
  std::vector<std::filesystem::path> entries;
  for (const Entry& e : index.files) {
    if (std::optional<std::filesystem::path> p = safe_relative_path(e.path)) entries.push_back(std::move(*p));
  }
  return entries;
}

void remove_entries(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& entries,
                    const ProgressReceiver& progress, UninstallOutcome& outcome) {
  const uint64_t n = entries.size();
  uint64_t k = 0;
  std::vector<std::filesystem::path> deferred;
  for (const std::filesystem::path& entry : entries) {
    for (const RemovalFailure& f : remove_listed_files(folder, {entry})) {
      if (!f.link.empty()) {
        // "del" after exit would open the path through the link and delete what it points at.
        write_log(path_text(f.link) + " (a link) not removed: " + f.error.text);
        continue;
      }
      write_log(path_text(f.entry) + " not removed, after exit then: " + f.error.text);
      outcome.after_exit_files.push_back(folder / f.entry);
      deferred.push_back(f.entry);
    }
    progress("remove", ++k, n);
  }
  // The folders that those deletions empty go after them, innermost first; "rmdir" removes
  // only an empty folder, and none above the install folder is named.
  for (std::filesystem::path& parent : folders_on_the_way(folder, deferred)) {
    outcome.after_exit_folders.push_back(std::move(parent));
  }
}

void remove_own_shortcuts(const std::filesystem::path& exe) {
  for (const GUID* base_id : {&FOLDERID_Programs, &FOLDERID_Desktop}) {
    std::optional<std::filesystem::path> base = known_folder(*base_id);
    if (!base) continue;
    std::filesystem::path link = *base / kShortcutName;
    std::optional<std::filesystem::path> target = shortcut_target(link);
    if (target && same_place(*target, exe)) (void)delete_file(link);
  }
}

void remove_registry_unless_another_copy(bool names_this_copy) {
  if (!names_this_copy) {
    write_log("the registry names another copy: its uninstall entry and autostart are kept");
    return;
  }
  if (Status s = remove_registry_entries(); !s) write_log("uninstall entry not removed: " + s.error().text);
}

void remove_data(UninstallOutcome& outcome) {
  write_log("removing settings and data");
  // The log lives in one of these folders: it is closed first, and later lines are dropped.
  close_log();
  for (const std::filesystem::path& folder : data_folders()) {
    if (!remove_tree_retrying(folder).ok()) outcome.after_exit_trees.push_back(folder);
  }
}

}  // namespace

UninstallResult uninstall_copy(const std::filesystem::path& folder, const Index& index, bool remove_data,
                               const ProgressReceiver& progress) {
  return uninstall_copy(folder, index, remove_data, progress, UninstallSeams{own_executable(), CloseOptions{}});
}

UninstallResult uninstall_copy(const std::filesystem::path& folder, const Index& index, bool remove_data_too,
                               const ProgressReceiver& progress, const UninstallSeams& seams) {
  write_log("uninstall " + index.version + " from " + path_text(folder) +
            ", data too: " + (remove_data_too ? "true" : "false"));
  const std::filesystem::path exe = folder / L"qor.exe";
  const bool names_this_copy = registry_names_this_copy(folder);

  progress("close", 0, 1);
  Result<CloseOutcome> closed = close_running(exe, seams.close);
  if (!closed) return UninstallResult{std::nullopt, close_failure_message(closed.error())};
  progress("close", 1, 1);

  UninstallOutcome outcome;
  std::vector<std::filesystem::path> entries = safe_entries(index);
  // The running uninstaller cannot delete itself: the cleanup after exit does.
  const std::filesystem::path uninstaller = folder / kUninstaller;
  if (seams.own_exe && same_place(*seams.own_exe, uninstaller)) {
    outcome.after_exit_files.push_back(uninstaller);
  } else {
    entries.emplace_back(kUninstaller);
  }
  remove_entries(folder, entries, progress, outcome);

  // A copy of the product may still run from the previous set of an interrupted install.
  (void)close_running(folder / L"~setup-old" / L"qor.exe", seams.close);
  (void)remove_tree_retrying(folder / L"~setup-new");
  (void)remove_tree_retrying(folder / L"~setup-old");

  remove_own_shortcuts(exe);
  remove_registry_unless_another_copy(names_this_copy);
  if (remove_data_too) remove_data(outcome);

  // Removed only when empty; the running uninstaller usually still holds it.
  if (Status s = remove_empty_folder(folder); !s && s.error().kind != ErrorKind::NotFound) {
    outcome.after_exit_folders.push_back(folder);
  }
  write_log("uninstalled");
  return UninstallResult{std::move(outcome), {}};
}

}  // namespace qor
