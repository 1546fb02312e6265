#include <algorithm>
#include <vector>

#include "common/file.h"
#include "payload/buffered_writer.h"
#include "payload/certificate_table.h"
#include "payload/payload.h"

namespace qor {
namespace {

// Zeroes the bytes of the 8-byte directory entry at entry_at that fall in chunk [at, at + n).
void clear_overlap(unsigned char* chunk, uint64_t at, size_t n, uint64_t entry_at) {
  for (uint64_t i = std::max(at, entry_at); i < std::min(at + n, entry_at + 8); ++i) chunk[i - at] = 0;
}

}  // namespace

Status write_uninstaller(const Payload& payload, const std::filesystem::path& target) {
  std::string index_bytes = payload.is_lean() ? write_index(installed_index(payload.index)) : payload.index_bytes;

  Result<File> source = File::open_read(payload.file);
  if (!source) return std::move(source).error();
  // The copy carries no certificate table, so its image must not name one: a signed installer's
  // uninstaller is then a well-formed unsigned program, not one with a broken signature.
  std::optional<uint64_t> clear_at;
  Result<uint64_t> length = source->size();
  if (!length) return std::move(length).error();
  Result<std::optional<CertificateTable>> table = read_certificate_table(*source, *length);
  if (!table) return std::move(table).error();
  if (table->has_value() && ((*table)->offset != 0 || (*table)->size != 0) &&
      (*table)->entry_offset + 8 <= payload.index_offset) {
    clear_at = (*table)->entry_offset;
  }
  if (Status s = source->seek(0); !s) return s;
  Result<File> out = File::create_write(target);
  if (!out) return std::move(out).error();

  std::vector<unsigned char> buffer(8192);  // the write buffer in front of the target
  BufferedWriter writer(buffer, *out);
  std::vector<unsigned char> chunk(8192);
  for (uint64_t at = 0; at < payload.index_offset;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(payload.index_offset - at, chunk.size()));
    if (Status s = source->read_exact(chunk.data(), want); !s) return s;
    if (clear_at) clear_overlap(chunk.data(), at, want, *clear_at);
    if (Status s = writer.write(chunk.data(), want); !s) return s;
    at += want;
  }
  if (Status s = writer.write(index_bytes.data(), index_bytes.size()); !s) return s;
  auto trailer = encode_trailer(Trailer{payload.index_offset, index_bytes.size(), 0, false});
  if (Status s = writer.write(trailer.data(), trailer.size()); !s) return s;
  if (Status s = writer.drain(); !s) return s;
  return out->flush();
}

}  // namespace qor
