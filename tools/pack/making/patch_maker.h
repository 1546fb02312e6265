// Byte-level patches for lean updates: a changed file compressed by zstd with the old release's
// copy as its prefix (zstd's patch-from), so that the setup rebuilds it from the installed copy.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "common/error.h"
#include "payload/index.h"
#include "tools/pack/making/installer_writer.h"
#include "tools/pack/making/product_folder.h"
#include "tools/pack/terminal/progress_line.h"

namespace qor::pack {

// The patch frame that turns `base` into `now`: the compression's level and threads, a window
// that covers the base and the new file (at most 2^27, so both files are at most
// kPatchFileLimit), its content size and a checksum.
Result<std::vector<unsigned char>> make_patch(const std::filesystem::path& base, const std::filesystem::path& now,
                                              const Compression& c);

struct SmallerPatch {
  std::vector<unsigned char> frame;
  uint64_t saved = 0;  // the file compressed alone takes this many bytes more
};

// The patch when it is smaller than the file compressed alone; none when the file is better
// carried whole or either copy is larger than the setup patches.
Result<std::optional<SmallerPatch>> patch_if_smaller(const ProductFile& base, const ProductFile& now,
                                                     const Entry& whole, const Compression& c);

// A file that holds patch frames, removed whatever happens.
struct PatchFramesFile {
  std::filesystem::path path;
  ~PatchFramesFile();
};

// What choose_patches chose: the patches in the index's order, and for each the bytes it saves
// against its file compressed alone.
struct PatchChoice {
  std::vector<Patched> patched;
  std::vector<uint64_t> saved;
};

// Patches every carried file (entries[i] is carried[i]'s) that has an old copy at the same path
// when that pays; the chosen frames go one after the other into `frames`, in the index's order,
// and their entries lose any float section. Phase "patching" on `progress`.
Result<PatchChoice> choose_patches(const std::vector<ProductFile>& old_files, const std::vector<ProductFile>& carried,
                                   std::vector<Entry>& entries, const Compression& compression,
                                   const std::filesystem::path& frames, ProgressLine& progress);

// What keeping the index within the reader's bound gave up.
struct IndexFit {
  size_t carried_whole = 0;  // patches dropped: their files are carried whole
  uint64_t bytes_lost = 0;   // what those patches saved, together
  uint64_t index_bytes = 0;  // the index's length before
};

// The reader takes an index of at most 1 MiB (kMaxIndexLength), and every patch lengthens it by
// its record (two paths and two digests). When `index` (its "files" and its lean record's
// "patched" set, `choice` being what chose them) is longer, the patches that save least are
// dropped, as few as make it fit: their files are carried whole again, with the float sections
// that `whole` (the entries before patching) gives them, and their frames are taken out of
// `frames`. Nothing changes when the index fits, or when it does not fit even without patches
// (the writer then refuses it).
Result<IndexFit> fit_index_bound(Index& index, const PatchChoice& choice, const std::vector<Entry>& whole,
                                 const std::filesystem::path& frames);

// What pack says when fit_index_bound dropped patches.
std::string index_fit_note(const IndexFit& fit);

}  // namespace qor::pack
