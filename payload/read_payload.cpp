/*
 * Finds the payload at the end of a setup file and turns it into a checked Payload. The reader
 * decodes the trailer at the file's end, or the one before a certificate table, and tests its
 * regions against the length before it reads the index. The index is then parsed, checked for
 * paths and patches, and compared with what the magic announced. A file without a known magic has
 * no payload, which is not an error, while a known magic with contents that disagree is one. The
 * Payload's own methods rely on these checks and do not repeat them.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "common/debug_text.h"
#include "common/file.h"
#include "common/text.h"
#include "payload/certificate_table.h"
#include "payload/install_names.h"
#include "payload/payload.h"

namespace qor {
namespace {

// Writes the lowest byte first on any machine: 258 becomes 2, 1 and six zeros.
void put_u64(unsigned char* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}
// Starts at the highest byte and shifts, so the bytes 2, 1 and six zeros give 258 again.
uint64_t get_u64(const unsigned char* in) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}

Error invalid(std::string text) { return Error::own(ErrorKind::InvalidData, std::move(text)); }

// The trailer whose last byte is the one before `end`; none without a known magic.
Result<std::optional<Trailer>> read_trailer(File& file, uint64_t end) {
  unsigned char tail[kTrailerSize];
  // `end` must be at least kTrailerSize, or the unsigned subtraction wraps round.
  if (Status s = file.seek(end - kTrailerSize); !s) return std::move(s).error();
  if (Status s = file.read_exact(tail, kTrailerSize); !s) return std::move(s).error();
  return decode_trailer(tail);
}

}  // namespace

// Three numbers of 8 bytes each at 0, 8 and 16, then the magic at 24.
std::array<unsigned char, kTrailerSize> encode_trailer(const Trailer& t) {
  std::array<unsigned char, kTrailerSize> out{};
  put_u64(out.data(), t.index_offset);
  put_u64(out.data() + 8, t.index_length);
  put_u64(out.data() + 16, t.data_length);
  // `patched` is tested first because a patched update is lean too and needs the magic of its own.
  std::string_view magic = t.patched ? kMagicPatched : t.lean ? kMagicLean : kMagicPlain;
  std::memcpy(out.data() + 24, magic.data(), 8);
  return out;
}

std::optional<Trailer> decode_trailer(const unsigned char (&bytes)[kTrailerSize]) {
  std::string_view magic(reinterpret_cast<const char*>(bytes + 24), 8);
  if (magic != kMagicPlain && magic != kMagicLean && magic != kMagicPatched) return std::nullopt;
  // Both newer magics mean lean, so "OVOPACK4" sets both flags. The numbers are taken as they
  // stand; trailer_matches judges them.
  return Trailer{get_u64(bytes), get_u64(bytes + 8), get_u64(bytes + 16), magic != kMagicPlain, magic == kMagicPatched};
}

std::optional<std::filesystem::path> safe_relative_path(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // On Windows a colon can name a drive or a stream and a backslash separates folders, so either
  // could lead elsewhere than the parts checked below. A zero byte would end the path early in
  // system calls.
  if (text.find('\0') != std::string_view::npos || text.find(':') != std::string_view::npos ||
      text.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  std::filesystem::path out;
  size_t start = 0;
  for (;;) {
    size_t slash = text.find('/', start);
    std::string_view part =
        text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // An empty part comes from a leading, trailing or doubled slash, so "/a", "a/" and "a//b" are
    // all refused, as is a step to the parent folder.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    out /= path_from_text(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Every patch names a carried file of at most kPatchFileLimit bytes without a float section, no
// file is patched twice, and every base is a safe path of at most kPatchFileLimit bytes.
namespace {

template <class Safe>
Status check_patches(const Index& index, const Safe& safe) {
  // The caller must have made sure that `lean` is present.
  if (!index.lean->patched) return success();
  std::set<std::string_view> seen;
  for (const Patched& p : *index.lean->patched) {
    if (!safe(p.path)) return invalid("unsafe path in the index: " + debug_quoted(p.path));
    if (!safe(p.base.path)) return invalid("unsafe path in the index: " + debug_quoted(p.base.path));
    // Compares the exact spelling, so "A" does not match a carried "a".
    auto entry = std::find_if(index.files.begin(), index.files.end(), [&](const Entry& e) { return e.path == p.path; });
    if (entry == index.files.end()) return invalid(p.path + " is patched but not carried");
    if (!seen.insert(p.path).second) return invalid(p.path + " is patched twice");
    if (entry->floats_from) return invalid(p.path + ": a patched file has no float section");
    // Exactly the limit passes; one byte more is refused.
    if (entry->size > kPatchFileLimit || p.base.size > kPatchFileLimit) {
      return invalid(p.path + ": too large to patch (over " + std::to_string(kPatchFileLimit / 1048576) + " MiB)");
    }
  }
  return success();
}

// A path that the install could not hold as one distinct file of its own: unsafe, one of the
// setup's own names, or one that Windows cannot hold as written.
std::optional<Error> refused_path(const std::string& path) {
  // Tests the path's form first, then the names the setup keeps for itself.
  if (!safe_relative_path(path) || reserved_in_install_folder(path)) {
    return invalid("unsafe path in the index: " + debug_quoted(path));
  }
  if (std::string problem = windows_path_problem(path); !problem.empty()) {
    return invalid("unsafe path in the index: " + debug_quoted(path) + " (" + problem + ")");
  }
  return std::nullopt;
}

}  // namespace

// Stops at the first fault, so the order of the checks decides which message a broken index gives.
Status check_index(const Index& index) {
  // A path inside the install's own names would be replaced or deleted by the install itself.
  auto safe = [](const std::string& path) { return !refused_path(path); };
  std::vector<std::string_view> installed;
  for (const Entry& e : index.files) {
    if (std::optional<Error> refused = refused_path(e.path)) return std::move(*refused);
    // A section may start exactly at the file's end and be empty: in a file of 8 bytes, 8 passes
    // and 9 does not.
    if (e.floats_from && *e.floats_from > e.size) return invalid(e.path + ": floats start past its end");
    installed.push_back(e.path);
  }
  if (index.lean) {
    for (const Kept& k : index.lean->kept) {
      if (std::optional<Error> refused = refused_path(k.path)) return std::move(*refused);
      for (const Entry& e : index.files) {
        // Catches equal spellings only; different spellings that Windows takes for one file are
        // left to the last check.
        if (e.path == k.path) return invalid(k.path + " both carried and kept");
      }
      installed.push_back(k.path);
    }
    if (Status s = check_patches(index, safe); !s) return s;
  }
  // Carried and kept files end up side by side in one folder: Windows must see them as distinct.
  return check_distinct_on_windows(installed);
}

// Expects a trailer that trailer_matches has accepted, since the offsets are added here without
// another overflow check.
Result<Payload> payload_from_parts(const std::filesystem::path& file, const Trailer& t, std::string index_bytes) {
  Result<Index> index = parse_index(index_bytes);
  if (!index) return std::move(index).error();
  if (Status s = check_index(*index); !s) return std::move(s).error();
  if (index->lean.has_value() != t.lean) {
    return invalid("the trailer and the index disagree on whether this is a lean update");
  }
  // A list that is present but empty counts as carrying patches.
  if ((index->lean && index->lean->patched.has_value()) != t.patched) {
    return invalid("the trailer and the index disagree on whether this update carries patches");
  }
  uint64_t patch_bytes = 0;
  if (index->lean && index->lean->patched) {
    for (const Patched& p : *index->lean->patched) {
      // Compares with what is left instead of adding first, so a huge length cannot overflow the
      // sum. In a region of 100 bytes, after a patch of 60, one of 50 exceeds the remaining 40.
      if (p.patch > t.data_length - patch_bytes) return invalid("the patches do not fit in the data region");
      patch_bytes += p.patch;
    }
  }
  Payload p;
  p.file = file;
  p.index = std::move(*index);
  // Moved only now, after parsing, so the stored bytes are kept unchanged.
  p.index_bytes = std::move(index_bytes);
  p.index_offset = t.index_offset;
  p.data_offset = t.index_offset + t.index_length;
  p.data_length = t.data_length;
  return p;
}

// Each sum is tested for wrapping before the next uses it. Offset 13, index 200 and data 50 need a
// file of exactly 295 bytes, with the trailer's 32.
bool trailer_matches(const Trailer& t, uint64_t file_length) {
  uint64_t index_end = t.index_offset + t.index_length;
  if (index_end < t.index_offset) return false;
  if (t.index_length > kMaxIndexLength) return false;
  uint64_t data_end = index_end + t.data_length;
  if (data_end < index_end) return false;
  uint64_t end = data_end + kTrailerSize;
  if (end < data_end) return false;
  return end == file_length;
}

Result<std::optional<Payload>> read_payload(const std::filesystem::path& path) {
  Result<File> file = File::open_read(path);
  if (!file) return std::move(file).error();
  return read_payload(*file, path);
}

Result<std::optional<Payload>> read_payload(File& file, const std::filesystem::path& path) {
  Result<uint64_t> length = file.size();
  if (!length) return std::move(length).error();
  // Too short to hold a trailer, so there is no payload.
  if (*length <= 31) return std::optional<Payload>();

  Result<std::optional<Trailer>> trailer = read_trailer(file, *length);
  if (!trailer) return std::move(trailer).error();
  if (!trailer->has_value()) {
    // One more layout: a signed installer, whose certificate table follows the trailer.
    Result<std::optional<uint64_t>> end = end_before_certificate_table(file, *length);
    if (!end) return std::move(end).error();
    if (!end->has_value()) return std::optional<Payload>();
    trailer = read_trailer(file, **end);
    if (!trailer) return std::move(trailer).error();
    if (!trailer->has_value()) return std::optional<Payload>();
    // Measured against the point where the table begins, not against the file's length.
    if (!trailer_matches(**trailer, **end)) return invalid("the trailer does not match the file's length");
    // The security directory that led here must be the executable image's own.
    Result<std::optional<CertificateTable>> table = read_certificate_table(file, *length);
    if (!table) return std::move(table).error();
    // The directory entry takes 8 bytes and has to end before the index starts. One that reaches
    // further lies in the payload's own bytes, and the file then counts as having no payload.
    if (!table->has_value() || (*table)->entry_offset + 8 > (*trailer)->index_offset) return std::optional<Payload>();
  } else if (!trailer_matches(**trailer, *length)) {
    return invalid("the trailer does not match the file's length");
  }
  const Trailer& t = **trailer;

  // Both ways here passed trailer_matches, so this allocates at most 1 MiB.
  std::string index_bytes(static_cast<size_t>(t.index_length), '\0');
  if (Status s = file.seek(t.index_offset); !s) return std::move(s).error();
  if (Status s = file.read_exact(index_bytes.data(), index_bytes.size()); !s) return std::move(s).error();

  Result<Payload> payload = payload_from_parts(path, t, std::move(index_bytes));
  if (!payload) return std::move(payload).error();
  return std::optional<Payload>(std::move(*payload));
}

const std::vector<Patched>& Payload::patches() const {
  // Shared by payloads without patches, so that a reference can be returned in either case.
  static const std::vector<Patched> none;
  return index.lean && index.lean->patched ? *index.lean->patched : none;
}

uint64_t Payload::patches_offset() const {
  uint64_t bytes = 0;
  for (const Patched& p : patches()) bytes += p.patch;  // the reader made sure they fit
  // With data at 100, a length of 50 and patches of 12 and 8 bytes, the patches start at 130 and
  // the second at 142.
  return data_offset + data_length - bytes;
}

Kept patch_result(const Patched& patched, const std::vector<Entry>& files) {
  auto entry = std::find_if(files.begin(), files.end(), [&](const Entry& e) { return e.path == patched.path; });
  // The size comes from the carried entry, because a patch record holds only the base's size. The
  // 0 is for a file that is not carried, which check_index refuses.
  return Kept{patched.path, entry == files.end() ? 0 : entry->size, patched.sha256};
}

Index installed_index(const Index& index) {
  Index out;
  out.version = index.version;
  out.product = index.product;
  out.files = index.files;
  if (index.lean) {
    // Kept files become ordinary entries without a float section, and the result has no lean
    // record.
    for (const Kept& k : index.lean->kept) out.files.push_back(Entry{k.path, k.size, std::nullopt});
  }
  return out;
}

}  // namespace qor
