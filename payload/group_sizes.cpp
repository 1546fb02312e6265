/*
 * Adds up the sizes of the payload's files for each install step, which is chosen by the entry's
 * path alone.
 */
#include <algorithm>

#include "payload/unpack.h"

namespace qor {

std::string_view step_of(const Entry& entry) {
  if (entry.path == "qor.exe") return "program";
  if (entry.path.starts_with("model/")) return "model";
  return "base";
}

// Rows stand in the order their steps first appear, and a step without files has none: a.txt of 5,
// model/x of 7 and b.txt of 1 give base 6, model 7.
std::vector<GroupSize> group_sizes(const std::vector<Entry>& files) {
  std::vector<GroupSize> groups;
  for (const Entry& entry : files) {
    std::string_view step = step_of(entry);
    auto row = std::find_if(groups.begin(), groups.end(), [&](const GroupSize& g) { return g.step == step; });
    if (row == groups.end()) {
      groups.push_back(GroupSize{std::string(step), entry.size});
    } else {
      // Sizes come from a hostile index; a sum that cannot be held saturates.
      row->bytes = entry.size > UINT64_MAX - row->bytes ? UINT64_MAX : row->bytes + entry.size;
    }
  }
  return groups;
}

}  // namespace qor
