// Unpacking reports bytes per step ("program", "base", "model"), each step counting from 0
// across its own entries, and the steps may interleave; the progress line shows one count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "payload/unpack.h"

namespace qor::pack {

class UnpackedBytes {
 public:
  explicit UnpackedBytes(const std::vector<GroupSize>& groups);

  // Every step's bytes; an index's sizes may be hostile, so the sum saturates.
  uint64_t total() const { return total_; }
  // Takes one report and gives the bytes done over all steps.
  uint64_t report(std::string_view step, uint64_t done);

 private:
  std::vector<GroupSize> done_;  // the last report of each step
  uint64_t total_ = 0;
};

}  // namespace qor::pack
