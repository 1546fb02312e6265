// Writes an installer: a copy of the bare setup, the index, one zstd frame of the carried files'
// stored form, and the trailer. Written to a temporary sibling and renamed into place, so a
// refusal or a failure leaves nothing behind.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "common/error.h"
#include "payload/index.h"
#include "tools/pack/terminal/progress_line.h"

namespace qor::pack {

struct Compression {
  int level = 19;
  std::optional<int> window_log;  // zstd's choice for the level when absent
  int threads = 2;                // any count from 1 up gives the same bytes
};

// `sources[i]` holds the bytes of index.files[i]. Without compression the payload carries no
// data (a web setup). A lean update with patches: the frame holds the files that are not
// patched, and `patch_frames` (a file holding every patch frame in the order of the index's
// "patched", as make_patch made them) is appended after it. Refuses a setup file that already carries a payload. Shows
// the phases "compressing" and "writing" on `progress` when given, and takes the line away before it returns.
Status write_installer(const std::filesystem::path& setup, const Index& index,
                       const std::vector<std::filesystem::path>& sources, const std::optional<Compression>& compression,
                       const std::filesystem::path& out, ProgressLine* progress = nullptr,
                       const std::optional<std::filesystem::path>& patch_frames = std::nullopt);

// The bytes that `entry` (its stored form, read from `source`) takes compressed alone with `c`.
Result<uint64_t> compressed_alone(const Entry& entry, const std::filesystem::path& source, const Compression& c);

// The setup to append to must exist and carry no payload of its own.
Status check_bare_setup(const std::filesystem::path& setup);

}  // namespace qor::pack
