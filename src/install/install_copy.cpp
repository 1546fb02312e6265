/*
 * Installs in two phases: the new set is unpacked into a staging folder inside the install folder,
 * then swapped in by name while the previous files go to the old folder. Places derives those
 * paths once and the later steps share them. The old uninstaller carries the index of the previous
 * version, so it is read before the swap puts a new one under the same name. A failure up to and
 * including the swap returns through stop with a message; after the swap the result is a success,
 * whatever the cleanup, the Windows entries or the launch report.
 */
#include "install/install_copy.h"

#include <limits>

#include "common/log.h"
#include "common/text.h"
#include "common/user_message.h"
#include "install/fault_point.h"
#include "install/install_plan.h"
#include "install/journal.h"
#include "install/letter_case.h"
#include "install/settings_file.h"
#include "payload/unpack.h"
#include "system/windows/registry_entries.h"
#include "uninstall/remove_files.h"

namespace qor {
namespace {

InstallResult stop(std::string message) { return InstallResult{std::nullopt, std::move(message)}; }

void report(const ProgressReceiver& progress, std::string_view step, uint64_t done, uint64_t total) {
  if (progress) progress(step, done, total);
}

// False for a folder of that name and also when the metadata cannot be read.
bool is_file(const std::filesystem::path& path) {
  Result<Metadata> metadata = metadata_of(path);
  return metadata && !metadata->is_folder;
}

const char* text_of(bool b) { return b ? "true" : "false"; }

// The arguments exactly as the updater gave them (an unpaired surrogate included).
std::vector<std::u16string> launch_arguments(const std::optional<std::vector<std::u16string>>& restart_with) {
  // Empty when no restart was asked for, which still matters after a failed swap: a copy that was
  // closed here is then started again without arguments.
  return restart_with.value_or(std::vector<std::u16string>{});
}

// The folders of one install.
struct Places {
  std::filesystem::path folder;
  std::filesystem::path new_set;
  std::filesystem::path old_set;
  std::filesystem::path exe;
  std::filesystem::path uninstaller;

  explicit Places(const std::filesystem::path& f)
      : folder(f),
        new_set(f / kStagingFolder),
        old_set(f / kOldFolder),
        exe(f / L"qor.exe"),
        uninstaller(f / L"uninstall.exe") {}
};

// A copy may still run from old (it was moved aside while running) or from the folder.
void close_left_running(const Places& at, const CloseOptions& close) {
  // Runs before the last settle, because Windows does not delete an executable that is still
  // running. A failure is logged and the loop goes on to the other path, since the new set is
  // already in place.
  for (const std::filesystem::path& exe : {at.old_set / L"qor.exe", at.exe}) {
    Result<CloseOutcome> closed = close_running(exe, close);
    if (!closed) {
      write_log("an overlay left running as " + path_text(exe) + " not closed: " + closed.error().text);
    } else if (closed->closed_any) {
      write_log("an overlay left running as " + path_text(exe) + " closed");
    }
  }
}

// Needs the new uninstaller in its final place, as the size starts from that file. Each failure is
// logged and the next step still runs.
void record_in_windows(const Places& at, const Payload& payload, const InstallOptions& options) {
  uint64_t size = 0;
  if (Result<Metadata> uninstaller = metadata_of(at.uninstaller)) size = uninstaller->size;
  for (const Entry& entry : installed_index(payload.index).files) {
    // Tests before adding, so the sum stops at 2^64 - 1 instead of wrapping to a small number.
    size = entry.size > std::numeric_limits<uint64_t>::max() - size ? std::numeric_limits<uint64_t>::max()
                                                                    : size + entry.size;
  }
  // The size is passed in whole units of 1024 bytes, rounded down: 5000 bytes become 4.
  if (Status s = write_uninstall_entry(at.folder, payload.index.version, size / 1024); !s) {
    write_log("uninstall entry not written: " + s.error().text);
  }
  apply_shortcuts(options.programs_shortcut, options.desktop_shortcut, at.exe);
  // Leave touches neither the autostart entry nor the settings mark. With On or Off the mark is
  // written even when setting the entry failed.
  if (options.autostart != AutostartChoice::Leave) {
    bool on = options.autostart == AutostartChoice::On;
    if (Status s = set_autostart(at.exe, on); !s) {
      write_log(std::string("autostart ") + text_of(on) + " not set: " + s.error().text);
    }
    if (Status s = mark_autostart_offered(); !s) write_log("settings.json not marked: " + s.error().text);
  }
}

}  // namespace

bool settle_earlier_install(const std::filesystem::path& folder) {
  const Places at(folder);
  const bool staged = metadata_of(at.new_set).ok() || metadata_of(at.old_set).ok();
  // Ownership is checked before the settle, so a folder of another program is left alone even if
  // it holds a subfolder with one of these names.
  if (!staged || other_program(at.folder)) return false;
  if (Status s = settle_transaction(at.folder, at.new_set, at.old_set); !s) {
    write_log("an earlier install not settled before the update looked at the copy: " + s.error().text);
  }
  // True also after a failed settle; install_copy repeats the settle and stops if it fails there.
  return true;
}

InstallResult install_copy(const Payload& payload, const InstallOptions& options, const ProgressReceiver& progress) {
  return install_copy(payload, options, progress, InstallSeams{});
}

InstallResult install_copy(const Payload& payload, const InstallOptions& options, const ProgressReceiver& progress,
                           const InstallSeams& seams) {
  const Index& index = payload.index;
  const Places at(options.folder);
  write_log("install " + index.version + " into " + path_text(at.folder));

  // Up to the close nothing of the installed copy changes (an earlier install cut short is only
  // finished or undone).
  if (std::optional<std::string> other = other_program(at.folder)) {
    // Refused before the first write, so another program's folder stays untouched.
    return stop(other_program_message(at.folder, *other));
  }
  if (Status s = create_folders(at.folder); !s)
    return stop(describe_file_error("Не создалась папка", at.folder, s.error()));
  // Has to come before this run fills new_set, since an interrupted run leaves its files under the
  // same folder names.
  if (Status s = settle_transaction(at.folder, at.new_set, at.old_set); !s) {
    return stop(describe_file_error("Не убралась прошлая установка", at.old_set, s.error()));
  }
  // A lean update looks at the copy once that is settled: a swap cut before its commit has moved
  // a patch's base aside, and one cut after it has put the update's own files in place.
  std::vector<std::filesystem::path> kept;
  if (index.lean) {
    if (!fits_lean_update(at.folder, index)) return stop(kCopyDoesNotFit);
    kept = kept_list(index);
  }
  // When the free space cannot be learned, the check is skipped and the install goes on.
  if (std::optional<uint64_t> free = free_space_near(at.folder, seams.free_space)) {
    if (std::optional<std::string> refusal = free_space_refusal(space_needed(index), *free)) return stop(*refusal);
  }
  if (Status s = create_folders(at.new_set); !s) {
    return stop(describe_file_error("Не создалась папка", at.new_set, s.error()));
  }
  (void)set_hidden(at.new_set);
  // The installed folder is passed too, because the base of a lean update's patch lies there.
  if (UnpackOutcome unpacked = unpack_payload(payload, at.new_set, progress, at.folder); !unpacked.ok()) {
    (void)remove_tree_retrying(at.new_set);
    return stop(unpacked.message);
  }
  // name_list adds uninstall.exe to the names to swap, so the file must be in the staging folder
  // by then.
  if (Status s = write_uninstaller(payload, at.new_set / L"uninstall.exe"); !s) {
    return stop(describe_file_error("Не записалась программа удаления", at.new_set, s.error()));
  }
  // A missing uninstaller is normal for a first install and is not logged. After any other failure
  // the previous list is empty, so nothing counts as stale.
  const Result<std::optional<Payload>> previous_uninstaller = read_payload(at.uninstaller);
  if (!previous_uninstaller && previous_uninstaller.error().kind != ErrorKind::NotFound) {
    // Written by an older setup whose index this one refuses: the new set still goes in whole.
    write_log("previous uninstaller not read, no stale files will be removed: " + previous_uninstaller.error().text);
  }
  const std::vector<std::filesystem::path> previous = previous_set(previous_uninstaller);

  report(progress, "close", 0, 1);
  // Left until the new set is complete, so the product is not closed for an install that fails
  // while unpacking.
  Result<CloseOutcome> closed = close_running(at.exe, seams.close);
  if (!closed) return stop(close_failure_message(closed.error()));
  const bool was_running = closed->closed_any;
  report(progress, "close", 1, 1);
  report(progress, "finish", 0, 1);

  const std::vector<std::filesystem::path> names = name_list(index);
  if (Status swapped = swap_in(at.folder, at.new_set, at.old_set, names); !swapped) {
    write_log("swap failed, recovering the previous set: " + swapped.error().text);
    // If the recovery fails as well, nothing is launched, because the folder may hold a mixed set.
    if (Status s = settle_transaction(at.folder, at.new_set, at.old_set); !s) {
      return stop(describe_file_error("Не восстановилась прошлая установка", at.folder, s.error()));
    }
    // After a failed first install there may be no qor.exe to start, hence the file check.
    if ((was_running || options.restart_with) && is_file(at.exe)) {
      (void)launch_product(at.exe, launch_arguments(options.restart_with));
    }
    return stop(describe_file_error("Файлы не встали на место", at.folder, swapped.error()));
  }
  (void)fault_point("committed, stale files not yet removed");

  // The kept files of a lean update are not carried and so are missing from names, yet they belong
  // to the installed set and must not be removed.
  std::vector<std::filesystem::path> installed = names;
  installed.insert(installed.end(), kept.begin(), kept.end());
  // With a.dll and old.dll in the previous index and a.dll alone in the new one, old.dll is
  // removed.
  remove_stale_files(at.folder, stale_files(previous, names, kept), installed);
  match_letter_case(at.folder, respelled_entries(previous, installed));
  close_left_running(at, seams.close);
  // Done just now; a later run's settle does it from old only when this one is cut short first.
  if (Status s = settle_transaction(at.folder, at.new_set, at.old_set, SettleOptions{.tidy_after_commit = false}); !s) {
    write_log("committed installation cleanup deferred to the next run: " + s.error().text);
  }
  record_in_windows(at, payload, options);
  report(progress, "finish", 1, 1);

  // Stays false when no restart was asked for or the start failed; the install counts as
  // successful either way.
  bool launched = false;
  if (options.restart_with) {
    report(progress, "launch", 0, 1);
    if (Status s = launch_product(at.exe, launch_arguments(options.restart_with)); s) {
      launched = true;
    } else {
      write_log("overlay not started: " + s.error().text);
    }
    report(progress, "launch", 1, 1);
  }
  write_log("installed " + index.version + ", started: " + text_of(launched));
  return InstallResult{InstallOutcome{index.version, launched}, {}};
}

}  // namespace qor
