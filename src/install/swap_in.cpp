#include <algorithm>
#include <map>
#include <set>

#include "common/file.h"
#include "common/path.h"
#include "common/text.h"
#include "install/fault_point.h"
#include "install/journal.h"
#include "install/presence.h"

namespace qor {
namespace {

// One rename of the swap.
struct Move {
  enum class Kind {
    Aside,        // an entry of the previous set standing where the new set needs a folder
    File,         // a staged file, its present entry aside first
    WholeFolder,  // a staged folder whose whole content is new
  };
  std::filesystem::path name;
  Kind kind = Kind::File;
};

// What the swap will do, worked out before the journal is written.
struct SwapPlan {
  std::vector<std::filesystem::path> added;    // names with nothing in their place: the journal
  std::vector<std::filesystem::path> created;  // folders the swap brings into being, parents first
  std::vector<Move> moves;                     // the moves aside of entries in the way come first
};

// The folders on the way to the names, as the install folder has them. A folder may be there,
// missing, or taken by a file of the previous set (a release turned the file "plugins" into a
// folder) or by a link or junction (the user moved "models" to another drive): that entry goes
// aside, and the folder counts as missing from then on. Nothing is ever written behind a link:
// its target lies outside the install folder, perhaps on another volume, and is not ours.
// Answers are kept, since names share their folders.
class FoldersOnTheWay {
 public:
  explicit FoldersOnTheWay(const std::filesystem::path& folder) : folder_(folder) {}

  // The first folder on the way to name that the swap has to bring into being, if any.
  Result<std::optional<std::filesystem::path>> first_missing(const std::filesystem::path& name) {
    std::filesystem::path prefix;
    for (auto part = name.begin(); part != name.end() && std::next(part) != name.end(); ++part) {
      prefix /= *part;
      auto known = state_.find(prefix);
      if (known == state_.end()) {
        Result<State> state = look_at(prefix);
        if (!state) return std::move(state).error();
        known = state_.emplace(prefix, *state).first;
        if (*state == State::InTheWay) in_the_way_.push_back(prefix);
      }
      if (known->second != State::Folder) return std::optional<std::filesystem::path>(prefix);
    }
    return std::optional<std::filesystem::path>();
  }

  // Entries of the previous set that stand where a folder is needed, in the order met.
  const std::vector<std::filesystem::path>& in_the_way() const { return in_the_way_; }

 private:
  enum class State { Folder, Missing, InTheWay };

  Result<State> look_at(const std::filesystem::path& prefix) const {
    Result<Metadata> metadata = metadata_of(folder_ / prefix);
    if (metadata) return metadata->is_folder && !metadata->is_link ? State::Folder : State::InTheWay;
    if (metadata.error().kind == ErrorKind::NotFound) return State::Missing;
    return std::move(metadata).error();
  }

  const std::filesystem::path& folder_;
  std::map<std::filesystem::path, State> state_;
  std::vector<std::filesystem::path> in_the_way_;
};

// The folders that names below root need, root first: all are new.
void add_folders_below(const std::filesystem::path& root, const std::filesystem::path& name,
                       std::set<std::filesystem::path>& seen, std::vector<std::filesystem::path>& created) {
  std::filesystem::path prefix;
  for (auto part = name.begin(); part != name.end() && std::next(part) != name.end(); ++part) {
    prefix /= *part;
    if (prefix.native().size() < root.native().size()) continue;
    if (seen.insert(prefix).second) created.push_back(prefix);
  }
}

// Two names of which one is a folder on the way to the other cannot both be files.
Status check_no_file_is_a_folder(const std::vector<std::filesystem::path>& names) {
  std::set<std::string> files;
  for (const auto& name : names) files.insert(path_key(name));
  for (const auto& name : names) {
    for (std::filesystem::path prefix = name.parent_path(); !prefix.empty(); prefix = prefix.parent_path()) {
      if (files.contains(path_key(prefix))) {
        return Error::own(ErrorKind::InvalidData, "the new set names " + path_text(prefix) + " as a file and a folder");
      }
    }
  }
  return success();
}

// Names whose folder the install folder lacks are all new: when the staged folder holds
// exactly those names, one rename moves it in place of a rename for each of its files. Every
// other name is moved by itself, its present entry aside first.
Result<SwapPlan> plan_swap(const std::filesystem::path& folder, const std::filesystem::path& new_set,
                           const std::vector<std::filesystem::path>& names) {
  if (Status s = check_no_file_is_a_folder(names); !s) return std::move(s).error();
  SwapPlan plan;
  FoldersOnTheWay on_the_way(folder);
  std::vector<std::optional<std::filesystem::path>> root_of(names.size());
  std::map<std::filesystem::path, std::vector<std::filesystem::path>> under;  // a root's names, relative to it
  std::set<std::filesystem::path> seen;
  for (size_t i = 0; i < names.size(); ++i) {
    Result<std::optional<std::filesystem::path>> root = on_the_way.first_missing(names[i]);
    if (!root) return std::move(root).error();
    bool present = false;
    if (*root) {
      add_folders_below(**root, names[i], seen, plan.created);
      under[**root].push_back(names[i].lexically_relative(**root));
      root_of[i] = std::move(*root);
    } else {
      Result<bool> there = has_entry(folder / names[i]);
      if (!there) return std::move(there).error();
      present = *there;
    }
    if (!present) plan.added.push_back(names[i]);
  }
  for (const auto& entry : on_the_way.in_the_way()) plan.moves.push_back(Move{entry, Move::Kind::Aside});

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
      plan.moves.push_back(Move{names[i], Move::Kind::File});
    } else if (how == Way::WholeFolder) {
      plan.moves.push_back(Move{*root_of[i], Move::Kind::WholeFolder});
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

Status move_aside(const std::filesystem::path& folder, const std::filesystem::path& old_set,
                  const std::filesystem::path& name, SwapRecord& record) {
  const std::filesystem::path aside = old_set / name;
  if (Status s = create_folders(aside.parent_path()); !s) return s;
  if (Status s = fault_point("before moving aside", name); !s) return s;
  if (Status s = rename_retrying(folder / name, aside); !s) return s;
  record.moved_aside.push_back(name);
  return success();
}

Status move_all(const std::filesystem::path& folder, const std::filesystem::path& new_set,
                const std::filesystem::path& old_set, const std::vector<Move>& moves, SwapRecord& record) {
  for (const Move& move : moves) {
    if (move.kind == Move::Kind::Aside) {
      if (Status s = move_aside(folder, old_set, move.name, record); !s) return s;
      continue;
    }
    const std::filesystem::path target = folder / move.name;
    // Looked at again here: what appeared since the plan goes aside too, never overwritten.
    Result<bool> present = has_entry(target);
    if (!present) return std::move(present).error();
    if (*present && move.kind == Move::Kind::WholeFolder) {
      return Error::own(ErrorKind::Other, "a new folder appeared during the swap");
    }
    if (*present) {
      if (Status s = move_aside(folder, old_set, move.name, record); !s) return s;
    }
    if (Status s = create_folders(target.parent_path()); !s) return s;
    if (Status s = fault_point("before placing", move.name); !s) return s;
    if (Status s = rename_retrying(new_set / move.name, target); !s) return s;
    record.placed.push_back(move.name);
  }
  return fault_point("every file placed");
}

void undo(const std::filesystem::path& folder, const std::filesystem::path& new_set,
          const std::filesystem::path& old_set, const SwapPlan& plan, const SwapRecord& record) {
  // Errors are ignored: the settle that follows finishes what is left from what lies on disk.
  for (auto it = record.placed.rbegin(); it != record.placed.rend(); ++it) {
    (void)rename_retrying(folder / *it, new_set / *it);
  }
  // Only folders that the swap made, and only when nothing is left in them; then an entry that
  // stood in the way of one can come back. A link still there never went aside: it stays.
  for (auto it = plan.created.rbegin(); it != plan.created.rend(); ++it) (void)remove_made_folder(folder / *it);
  for (auto it = record.moved_aside.rbegin(); it != record.moved_aside.rend(); ++it) {
    (void)rename_retrying(old_set / *it, folder / *it);
  }
}

}  // namespace

Status swap_in(const std::filesystem::path& folder, const std::filesystem::path& new_set,
               const std::filesystem::path& old_set, const std::vector<std::filesystem::path>& names) {
  Result<SwapPlan> plan = plan_swap(folder, new_set, names);
  if (!plan) return std::move(plan).error();
  // The folders first, then the journal: a settle that finds the journal also knows which
  // folders it may remove, and never one that was there before.
  if (Status s = write_atomically(new_set / kFoldersFile, journal_text(plan->created)); !s) return s;
  // The journal names what the swap adds, so that undoing it means deleting exactly those.
  if (Status s = write_atomically(new_set / kJournalFile, journal_text(plan->added)); !s) return s;
  if (Status s = fault_point("journal written"); !s) return s;

  SwapRecord record;
  Status moved = move_all(folder, new_set, old_set, plan->moves, record);
  if (moved) moved = write_atomically(new_set / kMarkerFile, kMarkerText);
  if (moved) return moved;
  undo(folder, new_set, old_set, *plan, record);
  return moved;
}

}  // namespace qor
