/*
 * Rebuilds one file from a patch in two steps: read_base loads the installed base into memory and
 * proves it by size and SHA-256, then apply_patch takes over those bytes as the frame's reference
 * and streams the result to the writer. A base that does not match gives an error ending in
 * kChangedBase, which is_changed_base recognises by that ending. Errors of the patch itself name
 * the patched file instead.
 */
#include "payload/apply_patch.h"

#include "common/crypto/sha256.h"
#include "common/file.h"
#include "payload/frame_reader.h"
#include "payload/payload.h"
#include "payload/sha256.h"

namespace qor {
namespace {

Error invalid(std::string text) { return Error::own(ErrorKind::InvalidData, std::move(text)); }

Error changed(const Kept& base) { return invalid(base.path + kChangedBase); }

Error damaged(const Patched& patched, const Error& why) {
  return invalid("the patch for " + patched.path + " is damaged: " + why.text);
}

}  // namespace

// The ending is matched, not the whole text, because the base's path comes before it; rewording
// kChangedBase on one side only would break the match.
bool is_changed_base(const Error& error) {
  std::string_view text = error.text, tail = kChangedBase;
  return !error.is_os() && error.kind == ErrorKind::InvalidData && text.ends_with(tail);
}

Result<std::vector<unsigned char>> read_base(const std::filesystem::path& installed, const Kept& base) {
  std::optional<std::filesystem::path> rel = safe_relative_path(base.path);
  // The limit is tested before the buffer is sized from base.size, so an index cannot ask for a
  // larger allocation.
  if (!rel || base.size > kPatchFileLimit) return changed(base);
  Result<File> file = File::open_read(installed / *rel);
  if (!file) {
    if (file.error().kind == ErrorKind::NotFound) return changed(base);
    return std::move(file).error();
  }
  Result<uint64_t> size = file->size();
  if (!size) return std::move(size).error();
  if (*size != base.size) return changed(base);
  std::vector<unsigned char> bytes(static_cast<size_t>(base.size));
  if (Status s = file->read_exact(bytes.data(), bytes.size()); !s) {
    // The file can shrink between size() and the read; that counts as a changed base, not as an
    // I/O failure.
    if (s.error().kind == ErrorKind::UnexpectedEnd) return changed(base);
    return std::move(s).error();
  }
  // The bytes held here are what the patch applies to, so they are what is checked.
  crypto::Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  const crypto::Sha256::Digest sum = digest.finish();
  if (lower_hex(sum.data(), sum.size()) != base.sha256) return changed(base);
  return bytes;
}

// `piece` must not be empty, or the loop would never advance. On success the last bytes may still
// sit in `writer`, so the caller has to drain it.
Status apply_patch(const std::filesystem::path& file, uint64_t offset, const Patched& patched, uint64_t size,
                   std::vector<unsigned char> base, std::vector<unsigned char>& piece, BufferedWriter& writer,
                   const std::function<void(uint64_t)>& written) {
  Result<FrameReader> reader = FrameReader::open(file, offset, patched.patch, std::move(base));
  if (!reader) return std::move(reader).error();
  const Error wrong_size = invalid("the patch for " + patched.path + " does not give " + std::to_string(size) + " bytes");
  uint64_t done = 0;
  while (done < size) {
    // With size 10 and a 4-byte piece, the rounds decode 4, 4 and 2 bytes.
    size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, piece.size()));
    FrameReader::Decoded got = reader->decode(piece.data(), n);
    if (got.error) return damaged(patched, *got.error);
    if (got.produced < n) return wrong_size;
    if (Status s = writer.write(piece.data(), n); !s) return s;
    done += n;
    if (written) written(done);
  }
  // The frame must end here, and with it the patch's bytes.
  unsigned char extra = 0;
  // Asking for one byte more shows a frame that runs past `size`; it also runs when size is 0 and
  // the loop was skipped.
  FrameReader::Decoded more = reader->decode(&extra, 1);
  if (more.error) return damaged(patched, *more.error);
  if (more.produced != 0) return wrong_size;
  if (!reader->ended_with_region()) return invalid("the patch for " + patched.path + " does not end with its frame");
  return success();
}

}  // namespace qor
