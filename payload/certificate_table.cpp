#include "payload/certificate_table.h"

#include <algorithm>
#include <string>

namespace qor {
namespace {

constexpr uint64_t kLfanewAt = 0x3C;     // e_lfanew in the DOS header
constexpr uint64_t kCoffSize = 20;       // after the 4-byte "PE\0\0"
constexpr uint64_t kSecurityEntry = 4;   // IMAGE_DIRECTORY_ENTRY_SECURITY, the fifth directory
constexpr uint64_t kHeadersSizeAt = 60;  // SizeOfHeaders in the optional header, PE32 and PE32+
constexpr uint64_t kSectionSize = 40;    // one IMAGE_SECTION_HEADER
constexpr uint16_t kPe32 = 0x10B;        // optional header magic of a 32-bit image
constexpr uint16_t kPe32Plus = 0x20B;    // and of a 64-bit image
constexpr uint64_t kTrailerLength = 32;  // the payload's trailer

uint64_t get_le(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Reads n bytes at offset when they lie inside the file; none when they do not.
Result<bool> read_inside(File& file, uint64_t file_length, uint64_t offset, unsigned char* out, size_t n) {
  if (offset > file_length || n > file_length - offset) return false;
  if (Status s = file.seek(offset); !s) return std::move(s).error();
  if (Status s = file.read_exact(out, n); !s) return std::move(s).error();
  return true;
}

}  // namespace

Result<std::optional<CertificateTable>> read_certificate_table(File& file, uint64_t file_length) {
  using None = std::optional<CertificateTable>;
  unsigned char dos[64];
  Result<bool> got = read_inside(file, file_length, 0, dos, sizeof dos);
  if (!got) return std::move(got).error();
  if (!*got || dos[0] != 'M' || dos[1] != 'Z') return None();
  uint64_t pe = get_le(dos + kLfanewAt, 4);

  // Signature, file header, and the optional header's magic.
  unsigned char head[4 + kCoffSize + 2];
  got = read_inside(file, file_length, pe, head, sizeof head);
  if (!got) return std::move(got).error();
  if (!*got || head[0] != 'P' || head[1] != 'E' || head[2] != 0 || head[3] != 0) return None();
  uint64_t sections = get_le(head + 4 + 2, 2);        // NumberOfSections
  uint64_t optional_size = get_le(head + 4 + 16, 2);  // SizeOfOptionalHeader
  uint64_t magic = get_le(head + 4 + kCoffSize, 2);
  uint64_t count_at = 0;  // NumberOfRvaAndSizes, followed by the data directories
  if (magic == kPe32Plus) {
    count_at = 108;
  } else if (magic == kPe32) {
    count_at = 92;
  } else {
    return None();
  }
  uint64_t entry_in_header = count_at + 4 + 8 * kSecurityEntry;
  if (entry_in_header + 8 > optional_size) return None();

  uint64_t optional_at = pe + 4 + kCoffSize;
  unsigned char count[4];
  got = read_inside(file, file_length, optional_at + count_at, count, sizeof count);
  if (!got) return std::move(got).error();
  // A count of 4 names directories 0 to 3 only: the security entry is the fifth.
  if (!*got || get_le(count, 4) <= kSecurityEntry) return None();
  unsigned char entry[8];
  got = read_inside(file, file_length, optional_at + entry_in_header, entry, sizeof entry);
  if (!got) return std::move(got).error();
  if (!*got) return None();
  unsigned char headers_size[4];
  got = read_inside(file, file_length, optional_at + kHeadersSizeAt, headers_size, sizeof headers_size);
  if (!got) return std::move(got).error();
  if (!*got) return None();
  // SizeOfHeaders is only written there; the headers themselves reach at least this far.
  uint64_t section_table_end = optional_at + optional_size + kSectionSize * sections;
  return None(CertificateTable{optional_at + entry_in_header, get_le(entry, 4), get_le(entry + 4, 4),
                               std::max(get_le(headers_size, 4), section_table_end)});
}

bool table_ends_file(const CertificateTable& table, uint64_t file_length) {
  // Both fields are 32-bit, so the sum cannot wrap.
  return table.size > 0 && table.offset % 8 == 0 && table.offset + table.size == file_length;
}

Result<std::optional<CertificateTable>> final_certificate_table(File& file, uint64_t file_length) {
  Result<std::optional<CertificateTable>> table = read_certificate_table(file, file_length);
  if (!table) return std::move(table).error();
  if (!table->has_value() || !table_ends_file(**table, file_length)) return std::optional<CertificateTable>();
  // The headers include the security entry itself: a table there would overwrite them.
  if ((*table)->offset < (*table)->headers_end) {
    return Error::own(ErrorKind::InvalidData, "the certificate table at offset " + std::to_string((*table)->offset) +
                                                  " starts inside the executable's headers, which end at " +
                                                  std::to_string((*table)->headers_end));
  }
  return table;
}

Result<std::optional<uint64_t>> end_before_certificate_table(File& file, uint64_t file_length) {
  using None = std::optional<uint64_t>;
  Result<std::optional<CertificateTable>> table = final_certificate_table(file, file_length);
  if (!table) return std::move(table).error();
  if (!table->has_value()) return None();

  uint64_t start = (*table)->offset;
  unsigned char before[kMaxAlignmentPadding];
  size_t n = static_cast<size_t>(std::min<uint64_t>(start, kMaxAlignmentPadding));
  Result<bool> got = read_inside(file, file_length, start - n, before, n);
  if (!got) return std::move(got).error();
  uint64_t end = start;
  while (end > start - n && before[end - 1 - (start - n)] == 0) --end;
  if (end < kTrailerLength) return None();
  return None(end);
}

}  // namespace qor
