#include "common/file.h"
#include "install/fault_point.h"
#include "install/journal.h"
#include "install/presence.h"

namespace qor {
namespace {

// What the swap really did, so that a failure undoes exactly that, newest first.
struct SwapRecord {
  std::vector<std::filesystem::path> moved_aside;  // from folder into old
  std::vector<std::filesystem::path> placed;       // from new into folder
};

Status move_all(const std::filesystem::path& folder, const std::filesystem::path& new_set,
                const std::filesystem::path& old_set, const std::vector<std::filesystem::path>& names,
                SwapRecord& record) {
  for (const auto& name : names) {
    const std::filesystem::path target = folder / name;
    Result<bool> present = has_entry(target);
    if (!present) return std::move(present).error();
    if (*present) {
      const std::filesystem::path aside = old_set / name;
      if (Status s = create_folders(aside.parent_path()); !s) return s;
      if (Status s = fault_point("before moving aside", name); !s) return s;
      if (Status s = rename_retrying(target, aside); !s) return s;
      record.moved_aside.push_back(name);
    }
    if (Status s = create_folders(target.parent_path()); !s) return s;
    if (Status s = fault_point("before placing", name); !s) return s;
    if (Status s = rename_retrying(new_set / name, target); !s) return s;
    record.placed.push_back(name);
  }
  return fault_point("every file placed");
}

void undo(const std::filesystem::path& folder, const std::filesystem::path& new_set,
          const std::filesystem::path& old_set, const SwapRecord& record) {
  // Errors are ignored: the settle that follows finishes what is left from what lies on disk.
  for (auto it = record.placed.rbegin(); it != record.placed.rend(); ++it) {
    (void)rename_retrying(folder / *it, new_set / *it);
  }
  for (auto it = record.moved_aside.rbegin(); it != record.moved_aside.rend(); ++it) {
    (void)rename_retrying(old_set / *it, folder / *it);
  }
}

}  // namespace

Status swap_in(const std::filesystem::path& folder, const std::filesystem::path& new_set,
               const std::filesystem::path& old_set, const std::vector<std::filesystem::path>& names) {
  // The journal names what the swap adds, so that undoing it means deleting exactly those.
  std::vector<std::filesystem::path> added;
  for (const auto& name : names) {
    Result<bool> present = has_entry(folder / name);
    if (!present) return std::move(present).error();
    if (!*present) added.push_back(name);
  }
  if (Status s = write_atomically(new_set / kJournalFile, journal_text(added)); !s) return s;
  if (Status s = fault_point("journal written"); !s) return s;

  SwapRecord record;
  Status moved = move_all(folder, new_set, old_set, names, record);
  if (moved) moved = write_atomically(new_set / kMarkerFile, kMarkerText);
  if (moved) return moved;
  undo(folder, new_set, old_set, record);
  return moved;
}

}  // namespace qor
