// Authenticode signing appends a certificate table to a PE image and names it in the image's
// security directory entry (by file offset, not by RVA). A signed installer therefore ends
// with that table, and its payload's trailer sits right before it.
#pragma once

#include <cstdint>
#include <optional>

#include "common/error.h"
#include "common/file.h"

namespace qor {

struct CertificateTable {
  uint64_t entry_offset = 0;  // file offset of the 8-byte security directory entry
  uint64_t offset = 0;        // where the table starts
  uint64_t size = 0;
};

// The security directory entry of the PE image at the start of the file, as written (none for a
// file that is not a PE image, whose headers do not fit the file, or that has no such entry).
// Moves the file's position.
Result<std::optional<CertificateTable>> read_certificate_table(File& file, uint64_t file_length);

// True when the table is the one layout of a signed installer that the reader accepts: not empty,
// starting 8-byte aligned after the headers, and ending exactly where the file ends.
bool table_ends_file(const CertificateTable& table, uint64_t file_length);

// Signing tools pad the unsigned file with at most 7 zero bytes so that the table starts
// aligned; the unsigned file's last byte is the last nonzero one before the table.
inline constexpr uint64_t kMaxAlignmentPadding = 7;

// Where the unsigned file ended in a file whose certificate table ends it: none when the file is
// not laid out so, or when fewer than 32 bytes lie before the padding. Moves the file's position.
Result<std::optional<uint64_t>> end_before_certificate_table(File& file, uint64_t file_length);

}  // namespace qor
