/*
 * Carries out a run without a window, from the check for a newer setup to the exit code.
 * run_silent may hand over to a newer setup, then takes the single instance lock and goes on to
 * the uninstall or the install. The install resolves its folder, adds WebView2 if needed, fetches
 * a full installer when the payload calls for one, and installs. Failures go through fail, which
 * logs the message and gives exit code 2. Folders that may still be in use are handed to
 * cleanup_after_exit, not deleted on the spot.
 */
#include "main/silent_run.h"

#include <windows.h>

#include <exception>
#include <string>

#include "common/file.h"
#include "common/log.h"
#include "common/path.h"
#include "common/progress.h"
#include "common/text.h"
#include "fetch/newer_setup.h"
#include "fetch/update_flow.h"
#include "fetch/webview2_setup.h"
#include "install/install_copy.h"
#include "main/updater_folder.h"
#include "main/user_dialogs.h"
#include "system/windows/cleanup_after_exit.h"
#include "system/windows/known_folder.h"
#include "system/windows/registry_entries.h"
#include "system/windows/running_product.h"
#include "system/windows/shortcuts.h"
#include "system/windows/single_instance.h"
#include "uninstall/uninstall.h"

namespace qor {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 2;

std::filesystem::path temp_child(const char* prefix) {
  const std::filesystem::path temp = temp_folder().value_or(std::filesystem::path());
  // The process id keeps two runs apart: in process 4120 the prefix qor-web-setup- gives
  // qor-web-setup-4120.
  return temp / path_from_text(prefix + std::to_string(GetCurrentProcessId()));
}

std::optional<std::vector<std::u16string>> restart_list(const Args& args) {
  // No list and an empty list differ: restart_installed_copy does nothing without a list, but with
  // an empty one it starts the product with no arguments.
  if (!args.restart) return std::nullopt;
  return args.restart_with;
}

int fail(const std::string& message) {
  // Passing true means log only, since a silent run must not stop at a message box.
  tell_user(true, message);
  return kExitFailure;
}

int silent_uninstall(const Payload& payload) {
  const std::filesystem::path folder = payload.file.parent_path();
  // The folder to remove is the one that holds this executable. A bare file name has an empty
  // parent, and a root path is its own parent, so neither names a folder to uninstall.
  if (payload.file.empty() || folder.empty() || folder == payload.file) return fail("Не понять, откуда удалять.");
  // A silent uninstall never removes the user's settings and data.
  UninstallResult result = uninstall_copy(folder, payload.index, false, drop_progress);
  if (!result.ok()) return fail(result.message);
  const UninstallOutcome& outcome = *result.outcome;
  // What uninstall_copy reports as left over is removed only once this process has ended, because
  // the running executable lies in that same folder.
  cleanup_after_exit(outcome.after_exit_files, outcome.after_exit_folders, outcome.after_exit_trees);
  return kExitSuccess;
}

// Runs the install, turning an exception that escapes it into a failed install.
InstallResult guarded_install(const Payload& payload, const InstallOptions& options) {
  try {
    return install_copy(payload, options, drop_progress);
  } catch (const std::exception& e) {
    // An exception with an empty text is logged as "no message", so that the line never ends at
    // the colon.
    write_log(std::string("the install panicked: ") + (*e.what() ? e.what() : "no message"));
  } catch (...) {
    write_log("the install panicked: no message");
  }
  return InstallResult{std::nullopt, "Установка прервалась."};
}

void remove_updater_folder(const Payload& payload) {
  std::optional<std::filesystem::path> temp = temp_folder();
  if (!temp) return;
  // The setup runs from this folder, so it can't be deleted now and goes as a whole tree after
  // exit. updater_folder_to_remove returns nothing for a folder that fails its checks.
  if (std::optional<std::filesystem::path> folder = updater_folder_to_remove(payload.file.parent_path(), *temp)) {
    cleanup_after_exit({}, {}, {*folder});
  }
}

int silent_install(const Payload& payload, const Args& args) {
  std::optional<std::filesystem::path> folder = resolve_install_folder(args);
  if (!folder) return fail("Не нашлось папки для установки.");
  // An update skips this step. Otherwise a refusal ends the run here, before the folder's contents
  // are touched.
  if (!args.update && !webview2_installed()) {
    write_log("WebView2 missing, installing it");
    if (std::optional<std::string> refused = install_webview2(true)) return fail(*refused);
  }

  InstallOptions options;
  options.folder = *folder;
  options.restart_with = restart_list(args);
  // An update leaves shortcuts alone even without the flag, so one that the user has deleted does
  // not come back.
  const bool leave_shortcuts = args.no_shortcuts || args.update;
  options.programs_shortcut = leave_shortcuts ? ShortcutChoice::Leave : ShortcutChoice::Make;
  options.desktop_shortcut = options.programs_shortcut;
  options.autostart = AutostartChoice::Leave;  // a silent install never changes it

  const std::filesystem::path web_folder = temp_child("qor-web-setup-");
  // A lean update decides whether it fits the copy after an earlier cut install is settled.
  if (payload.is_lean()) (void)settle_earlier_install(*folder);
  // There are three results: an error, success with an installer to use instead of this one, and
  // success with nothing, which means that this payload is installed itself.
  Outcome<std::optional<FetchedInstaller>> fetched =
      fetch_full_installer(payload.index, *folder, KeptAnswer::Undecided, web_folder, drop_progress, system_network());
  if (!fetched) {
    cleanup_after_exit({}, {}, {web_folder});
    // The updater may have closed the product before this run, so both failure paths below the
    // fetch start the old copy again before they return.
    restart_installed_copy(*folder, options.restart_with);
    return fail(fetched.message());
  }
  const bool used_fetched = fetched.value().has_value();
  // The fetched installer's read handle stays open until the install has finished with it.
  InstallResult installed = guarded_install(used_fetched ? fetched.value()->payload : payload, options);
  // Scheduled before the result is checked, so the downloaded folder goes after a failed install
  // as well as after a good one.
  if (used_fetched) cleanup_after_exit({}, {}, {web_folder});
  if (!installed.ok()) {
    restart_installed_copy(*folder, options.restart_with);
    return fail(installed.message);
  }
  // Reached only after a successful install; a failed update keeps the updater's folder.
  if (args.update) remove_updater_folder(payload);
  return kExitSuccess;
}

}  // namespace

std::optional<std::filesystem::path> resolve_install_folder(const Args& args) {
  // Resolved once as Windows reads it ("C:\QOR." is "C:\QOR"), so that every path built below
  // it names the same entry in its short and its long form.
  if (args.dir) return win32_full_path_of(*args.dir);
  // The recorded copy comes before the default folder, so a run without a given folder installs
  // over the copy that is already there.
  if (std::optional<InstalledCopy> installed = read_installed()) return win32_full_path_of(installed->location);
  std::optional<std::filesystem::path> folder = default_install_folder();
  return folder ? std::optional(win32_full_path_of(*folder)) : std::nullopt;
}

void restart_installed_copy(const std::filesystem::path& folder,
                            const std::optional<std::vector<std::u16string>>& restart_with) {
  if (!restart_with) return;
  const std::filesystem::path exe = folder / L"qor.exe";
  const Result<Metadata> entry = metadata_of(exe);
  // A missing entry, a folder or a link named qor.exe is not started.
  if (!entry || entry->is_folder || entry->is_link) return;
  if (!find_product_processes(exe).empty()) return;
  write_log("the update failed, starting the copy installed again");
  // A failed start is only logged; the caller still returns its own failure code.
  if (Status started = launch_product(exe, *restart_with); !started) {
    write_log("overlay not started: " + started.error().text);
  }
}

int run_silent(const Payload& payload, Mode mode, const Args& args) {
  // Only a payload with a web record looks for a newer setup, and the updated flag turns the check
  // off, so a run that carries it can't look again.
  if (payload.index.web && !args.updated) {
    const std::filesystem::path newer_folder = temp_child("qor-setup-newer-");
    if (std::optional<NewerSetup> newer = check_newer_setup(*payload.index.web, payload.index.version, newer_folder)) {
      // A code means the newer setup has done the work and its result becomes ours. Without one,
      // this setup carries on by itself.
      if (std::optional<int> code = run_newer_setup(std::move(*newer))) return *code;
    }
  }
  // Taken only when this process does the work itself; a run that returned the newer setup's code
  // above never asks for it.
  if (!take_single_instance_lock(kSilentLockWait)) {
    // Being refused the lock counts as a failed update, so the product is started again. An
    // uninstall has no reason to bring it back.
    if (mode == Mode::Install) {
      if (std::optional<std::filesystem::path> folder = resolve_install_folder(args)) {
        restart_installed_copy(*folder, restart_list(args));
      }
    }
    return fail("Другой установщик QOR всё ещё открыт: закройте его и повторите.");
  }
  return mode == Mode::Uninstall ? silent_uninstall(payload) : silent_install(payload, args);
}

}  // namespace qor
