#include <algorithm>
#include <map>

#include "common/file.h"
#include "install/fault_point.h"
#include "install/journal.h"
#include "install/presence.h"

namespace qor {
namespace {

// One rename of the swap: a staged file, or a staged folder whose whole content is new.
struct Move {
  std::filesystem::path name;
  bool folder = false;
};

// What the swap will do, worked out before the journal is written.
struct SwapPlan {
  std::vector<std::filesystem::path> added;  // names with nothing in their place: the journal
  std::vector<Move> moves;
};

// The first folder on the way to name that the install folder lacks (none when every folder
// above name is there). Answers are kept, since names share their folders.
class AbsentFolders {
 public:
  explicit AbsentFolders(const std::filesystem::path& folder) : folder_(folder) {}

  Result<std::optional<std::filesystem::path>> first_on_way_to(const std::filesystem::path& name) {
    std::filesystem::path prefix;
    for (auto part = name.begin(); part != name.end() && std::next(part) != name.end(); ++part) {
      prefix /= *part;
      auto known = present_.find(prefix);
      if (known == present_.end()) {
        Result<bool> present = has_entry(folder_ / prefix);
        if (!present) return std::move(present).error();
        known = present_.emplace(prefix, *present).first;
      }
      if (!known->second) return std::optional<std::filesystem::path>(prefix);
    }
    return std::optional<std::filesystem::path>();
  }

 private:
  const std::filesystem::path& folder_;
  std::map<std::filesystem::path, bool> present_;
};

// Names whose folder the install folder lacks are all new: when the staged folder holds
// exactly those names, one rename moves it in place of a rename for each of its files. Every
// other name is moved by itself, its present entry aside first.
Result<SwapPlan> plan_swap(const std::filesystem::path& folder, const std::filesystem::path& new_set,
                           const std::vector<std::filesystem::path>& names) {
  SwapPlan plan;
  AbsentFolders absent(folder);
  std::vector<std::optional<std::filesystem::path>> root_of(names.size());
  std::vector<bool> present(names.size(), false);
  std::map<std::filesystem::path, std::vector<std::filesystem::path>> under;  // a root's names, relative to it
  for (size_t i = 0; i < names.size(); ++i) {
    Result<std::optional<std::filesystem::path>> root = absent.first_on_way_to(names[i]);
    if (!root) return std::move(root).error();
    if (*root) {
      under[**root].push_back(names[i].lexically_relative(**root));
      root_of[i] = std::move(*root);
    } else {
      Result<bool> there = has_entry(folder / names[i]);
      if (!there) return std::move(there).error();
      present[i] = *there;
    }
    if (!present[i]) plan.added.push_back(names[i]);
  }

  enum class Way { WholeFolder, FolderMoved, FileByFile };
  std::map<std::filesystem::path, Way> way;
  for (auto& [root, expected] : under) {
    std::sort(expected.begin(), expected.end());
    Result<std::vector<std::filesystem::path>> staged = list_files_under(new_set / root);
    way[root] = staged && *staged == expected ? Way::WholeFolder : Way::FileByFile;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    Way how = root_of[i] ? way[*root_of[i]] : Way::FileByFile;
    if (how == Way::FileByFile) {
      plan.moves.push_back(Move{names[i], false});
    } else if (how == Way::WholeFolder) {
      plan.moves.push_back(Move{*root_of[i], true});
      way[*root_of[i]] = Way::FolderMoved;  // its other names go with it
    }
  }
  return plan;
}

// What the swap really did, so that a failure undoes exactly that, newest first.
struct SwapRecord {
  std::vector<std::filesystem::path> moved_aside;  // from folder into old
  std::vector<std::filesystem::path> placed;       // from new into folder
};

Status move_all(const std::filesystem::path& folder, const std::filesystem::path& new_set,
                const std::filesystem::path& old_set, const std::vector<Move>& moves, SwapRecord& record) {
  for (const Move& move : moves) {
    const std::filesystem::path target = folder / move.name;
    // Looked at again here: what appeared since the plan goes aside too, never overwritten.
    Result<bool> present = has_entry(target);
    if (!present) return std::move(present).error();
    if (*present && move.folder) return Error::own(ErrorKind::Other, "a new folder appeared during the swap");
    if (*present) {
      const std::filesystem::path aside = old_set / move.name;
      if (Status s = create_folders(aside.parent_path()); !s) return s;
      if (Status s = fault_point("before moving aside", move.name); !s) return s;
      if (Status s = rename_retrying(target, aside); !s) return s;
      record.moved_aside.push_back(move.name);
    }
    if (Status s = create_folders(target.parent_path()); !s) return s;
    if (Status s = fault_point("before placing", move.name); !s) return s;
    if (Status s = rename_retrying(new_set / move.name, target); !s) return s;
    record.placed.push_back(move.name);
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
  Result<SwapPlan> plan = plan_swap(folder, new_set, names);
  if (!plan) return std::move(plan).error();
  // The journal names what the swap adds, so that undoing it means deleting exactly those.
  if (Status s = write_atomically(new_set / kJournalFile, journal_text(plan->added)); !s) return s;
  if (Status s = fault_point("journal written"); !s) return s;

  SwapRecord record;
  Status moved = move_all(folder, new_set, old_set, plan->moves, record);
  if (moved) moved = write_atomically(new_set / kMarkerFile, kMarkerText);
  if (moved) return moved;
  undo(folder, new_set, old_set, record);
  return moved;
}

}  // namespace qor
