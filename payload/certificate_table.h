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
  uint64_t headers_end = 0;  // SizeOfHeaders, or the end of the section table when that is later
};

// The security directory entry of the PE image at the start of the file, as written (none for a
// file that is not a PE image, whose headers do not fit the file, or that has no such entry: a
// NumberOfRvaAndSizes of 4 or less). Moves the file's position.
Result<std::optional<CertificateTable>> read_certificate_table(File& file, uint64_t file_length);

// True when the table is laid out as signing tools append it: not empty, starting 8-byte
// aligned, and ending exactly where the file ends.
bool table_ends_file(const CertificateTable& table, uint64_t file_length);

// The certificate table that ends the file: none when the file is not a PE image or its table
// does not end it; an invalid-data error when that table starts inside the image's headers,
// where no signing tool puts it. Moves the file's position.
Result<std::optional<CertificateTable>> final_certificate_table(File& file, uint64_t file_length);

// Signing tools pad the unsigned file with at most 7 zero bytes so that the table starts
// aligned; the unsigned file's last byte is the last nonzero one before the table.
inline constexpr uint64_t kMaxAlignmentPadding = 7;

// Where the unsigned file ended in a file whose certificate table ends it: none when the file is
// not laid out so, or when fewer than 32 bytes lie before the padding; the error of
// final_certificate_table. Moves the file's position.
Result<std::optional<uint64_t>> end_before_certificate_table(File& file, uint64_t file_length);

}  // namespace qor
