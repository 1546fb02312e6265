#include "tools/pack/making/lean_split.h"

#include <gcrypt.h>

#include <functional>
#include <map>
#include <memory>

#include "common/file.h"
#include "common/text.h"
#include "payload/byte_planes.h"
#include "payload/frame_reader.h"
#include "payload/sha256.h"
#include "tools/pack/making/float_rule.h"
#include "tools/pack/signing/gcrypt_init.h"

namespace qor::pack {
namespace {

bool matches_any(const std::vector<std::string>& patterns, const std::string& path) {
  for (const std::string& p : patterns) {
    if (glob_matches(p, path)) return true;
  }
  return false;
}

// The old file at the same path with the same size, whose bytes must be compared; none when the
// file changed for sure or is carried anyway.
const ProductFile* same_size_before(const ProductFile& file, const std::map<std::string, ProductFile>& old,
                                    const std::vector<std::string>& carry) {
  if (matches_any(carry, file.path)) return nullptr;
  auto before = old.find(file.path);
  if (before == old.end() || before->second.size != file.size) return nullptr;
  return &before->second;
}

// Kept when the old folder has the same bytes at the same path.
Result<std::optional<Kept>> kept_form(const ProductFile& file, const ProductFile* before) {
  if (before == nullptr) return std::optional<Kept>();
  auto now = sha256_of_file(file.full_path);
  if (!now) return Error{now.error().kind, now.error().os_code, path_text(file.full_path) + ": " + now.error().text};
  auto then = sha256_of_file(before->full_path);
  if (!then)
    return Error{then.error().kind, then.error().os_code, path_text(before->full_path) + ": " + then.error().text};
  if (*now != *then) return std::optional<Kept>();
  return std::optional<Kept>(Kept{file.path, file.size, *now});
}

}  // namespace

Result<LeanSplit> split_for_lean(const std::vector<ProductFile>& old_files, const std::vector<ProductFile>& new_files,
                                 const std::vector<std::string>& carry, ProgressLine& progress) {
  std::map<std::string, ProductFile> old;
  for (const ProductFile& f : old_files) old.emplace(f.path, f);
  uint64_t to_read = 0;
  for (const ProductFile& f : new_files) {
    if (same_size_before(f, old, carry) != nullptr) to_read += 2 * f.size;
  }
  progress.phase("reading", to_read);
  LeanSplit split;
  uint64_t read = 0;
  for (const ProductFile& f : new_files) {
    const ProductFile* before = same_size_before(f, old, carry);
    auto kept = kept_form(f, before);
    if (!kept) return std::move(kept).error();
    if (*kept) {
      split.kept.push_back(**kept);
    } else {
      split.carried.push_back(f);
    }
    if (before != nullptr) progress.update(read += 2 * f.size);
  }
  return split;
}

namespace {

constexpr size_t kPiece = 1048576;

struct CloseDigest {
  void operator()(gcry_md_hd_t h) const { gcry_md_close(h); }
};

// What read_installer_files does with each file: begin before its bytes, piece for each piece
// of them (float sections turned back into the file's bytes), end after the last.
struct FileVisitor {
  std::function<Status(const Entry&)> begin;
  std::function<Status(const unsigned char*, size_t)> piece;
  std::function<Status(const Entry&)> end;
};

// Walks a full installer's frame file by file, in index order, without writing anything itself;
// phase "reading" on `progress`.
Status read_installer_files(const Payload& installer, ProgressLine& progress, const FileVisitor& visit) {
  auto frame = FrameReader::open(installer.file, installer.data_offset, installer.data_length);
  if (!frame) return std::move(frame).error();
  uint64_t total = 0;
  for (const Entry& e : installer.index.files) total += e.size;
  progress.phase("reading", total);
  std::vector<unsigned char> piece(kPiece), plain(kPiece);
  uint64_t done = 0;
  for (const Entry& entry : installer.index.files) {
    if (Status s = visit.begin(entry); !s) return s;
    uint64_t plain_end = entry.floats_from.value_or(entry.size);
    for (uint64_t at = 0; at < entry.size;) {
      bool floats = at >= plain_end;
      size_t n = static_cast<size_t>(std::min<uint64_t>((floats ? entry.size : plain_end) - at, kPiece));
      Result<size_t> got = frame->read(piece.data(), n);
      if (!got) return std::move(got).error();
      if (*got != n) return Error::own(ErrorKind::InvalidData, "the previous installer's data ends before its files");
      if (floats) from_byte_planes(piece.data(), plain.data(), n);
      if (Status s = visit.piece(floats ? plain.data() : piece.data(), n); !s) return s;
      at += n;
      progress.update(done += n);
    }
    if (Status s = visit.end(entry); !s) return s;
  }
  return success();
}

}  // namespace

Result<std::map<std::string, HashedFile>> hashes_in_installer(const Payload& installer, ProgressLine& progress) {
  ensure_gcrypt();
  std::map<std::string, HashedFile> out;
  std::unique_ptr<std::remove_pointer_t<gcry_md_hd_t>, CloseDigest> digest;
  FileVisitor hash{
      [&](const Entry&) -> Status {
        gcry_md_hd_t raw = nullptr;
        if (gcry_md_open(&raw, GCRY_MD_SHA256, 0) != 0) return Error::own(ErrorKind::Other, "SHA-256 is not available");
        digest.reset(raw);
        return success();
      },
      [&](const unsigned char* bytes, size_t n) -> Status {
        gcry_md_write(digest.get(), bytes, n);
        return success();
      },
      [&](const Entry& entry) -> Status {
        out[entry.path] = HashedFile{entry.size, lower_hex(gcry_md_read(digest.get(), GCRY_MD_SHA256), 32)};
        return success();
      }};
  if (Status s = read_installer_files(installer, progress, hash); !s) return std::move(s).error();
  return out;
}

Result<std::vector<ProductFile>> write_files_from_installer(const Payload& installer,
                                                            const std::set<std::string>& wanted,
                                                            const std::filesystem::path& folder,
                                                            ProgressLine& progress) {
  std::vector<ProductFile> written;
  std::optional<File> out;  // the file being written, when the one being read is wanted
  FileVisitor write{
      [&](const Entry& entry) -> Status {
        std::optional<std::filesystem::path> rel = safe_relative_path(entry.path);
        if (!wanted.contains(entry.path) || !rel) return success();
        std::filesystem::path target = folder / *rel;
        if (Status s = create_folders(target.parent_path()); !s) return s;
        Result<File> created = File::create_write(target);
        if (!created) return std::move(created).error();
        out = std::move(*created);
        written.push_back(ProductFile{entry.path, target, entry.size});
        return success();
      },
      [&](const unsigned char* bytes, size_t n) -> Status { return out ? out->write_all(bytes, n) : success(); },
      [&](const Entry&) -> Status {
        out.reset();
        return success();
      }};
  if (Status s = read_installer_files(installer, progress, write); !s) return std::move(s).error();
  return written;
}

Result<LeanSplit> split_against(const std::map<std::string, HashedFile>& old, const std::vector<ProductFile>& new_files,
                                const std::vector<std::string>& carry, ProgressLine& progress) {
  auto same_size = [&](const ProductFile& f) -> const HashedFile* {
    if (matches_any(carry, f.path)) return nullptr;
    auto before = old.find(f.path);
    return before == old.end() || before->second.size != f.size ? nullptr : &before->second;
  };
  uint64_t to_read = 0;
  for (const ProductFile& f : new_files) {
    if (same_size(f) != nullptr) to_read += f.size;
  }
  progress.phase("reading", to_read);
  LeanSplit split;
  uint64_t read = 0;
  for (const ProductFile& f : new_files) {
    const HashedFile* before = same_size(f);
    if (before == nullptr) {
      split.carried.push_back(f);
      continue;
    }
    auto now = sha256_of_file(f.full_path);
    if (!now) return Error{now.error().kind, now.error().os_code, path_text(f.full_path) + ": " + now.error().text};
    if (*now == before->sha256) {
      split.kept.push_back(Kept{f.path, f.size, *now});
    } else {
      split.carried.push_back(f);
    }
    progress.update(read += f.size);
  }
  return split;
}

}  // namespace qor::pack
