/*
 * Keeps the latest count per step and sums them afresh on every report.
 */
#include "tools/pack/terminal/unpacked_bytes.h"

#include <algorithm>

namespace qor::pack {
namespace {

uint64_t saturating_sum(const std::vector<GroupSize>& groups) {
  uint64_t sum = 0;
  // Tests the room left before adding, since the addition itself could wrap.
  for (const GroupSize& g : groups) sum = g.bytes > UINT64_MAX - sum ? UINT64_MAX : sum + g.bytes;
  return sum;
}

}  // namespace

UnpackedBytes::UnpackedBytes(const std::vector<GroupSize>& groups) : total_(saturating_sum(groups)) {
  for (const GroupSize& g : groups) done_.push_back(GroupSize{g.step, 0});
}

uint64_t UnpackedBytes::report(std::string_view step, uint64_t done) {
  auto row = std::find_if(done_.begin(), done_.end(), [&](const GroupSize& g) { return g.step == step; });
  if (row == done_.end()) {
    // A step absent from groups raises the result but not total_.
    done_.push_back(GroupSize{std::string(step), done});
  } else {
    // Counts are cumulative, so 10 then 25 leaves 25, not 35.
    row->bytes = done;
  }
  return saturating_sum(done_);
}

}  // namespace qor::pack
