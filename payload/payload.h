// The payload appended to every copy of the setup: executable image, JSON index, one zstd
// frame of file data, and a 32-byte trailer that locates them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/file.h"
#include "payload/index.h"

namespace qor {

inline constexpr size_t kTrailerSize = 32;
inline constexpr uint64_t kMaxIndexLength = 1048576;
inline constexpr std::string_view kMagicPlain = "OVOPACK1";  // every payload but a lean update
inline constexpr std::string_view kMagicLean = "OVOPACK2";   // a lean update
// A lean update that carries patches: a setup that knows only the two magics above sees no
// payload in it, so it can never take patch bytes for a file's own. ("OVOPACK3" stays unknown:
// it is the unknown magic that setups have always been checked against.)
inline constexpr std::string_view kMagicPatched = "OVOPACK4";
// The largest base and the largest patched file: applying a patch holds the base in memory and
// the decoder a window as large as the new file.
inline constexpr uint64_t kPatchFileLimit = 64 * 1048576;

struct Trailer {
  uint64_t index_offset = 0;
  uint64_t index_length = 0;
  uint64_t data_length = 0;
  bool lean = false;     // magic "OVOPACK2", or "OVOPACK4" with patched
  bool patched = false;  // magic "OVOPACK4"
};

std::array<unsigned char, kTrailerSize> encode_trailer(const Trailer& t);
// None when the last 8 bytes are not a known magic.
std::optional<Trailer> decode_trailer(const unsigned char (&bytes)[kTrailerSize]);

struct Payload {
  std::filesystem::path file;
  Index index;
  std::string index_bytes;  // the index exactly as stored
  uint64_t index_offset = 0;
  uint64_t data_offset = 0;
  uint64_t data_length = 0;

  bool is_lean() const { return index.lean.has_value(); }
  // The update's patches, in the order of their frames; empty for every other payload.
  const std::vector<Patched>& patches() const;
  // Where the patches start: they fill the end of the data region, one frame after the other.
  uint64_t patches_offset() const;
};

// No payload (none), the payload, or an error: the file system's, or an invalid-data
// (unexpected-end for a cut index) error of the checks.
Result<std::optional<Payload>> read_payload(const std::filesystem::path& path);
// The same through a file the caller holds open (path names it in the result); the file stays
// open, its position moved.
Result<std::optional<Payload>> read_payload(File& file, const std::filesystem::path& path);

// True when the trailer's regions add up to the file's length without overflow.
bool trailer_matches(const Trailer& trailer, uint64_t file_length);
// Parses and checks the index bytes of a payload whose trailer matched its file.
Result<Payload> payload_from_parts(const std::filesystem::path& file, const Trailer& trailer, std::string index_bytes);

// The checks of an index: safe paths, float sections inside their files, no path both
// carried and kept.
Status check_index(const Index& index);

// The one rule by which an index path becomes a relative path under a folder; none when unsafe.
std::optional<std::filesystem::path> safe_relative_path(std::string_view text);

// What an install leaves in the folder: the carried files followed by the kept ones.
Index installed_index(const Index& index);

// Writes the uninstaller copy: the same executable image, the installed index, no data.
Status write_uninstaller(const Payload& payload, const std::filesystem::path& target);

}  // namespace qor
