// Who signed an installer: the subject of the certificate that made its Authenticode
// signature, read from the certificate table that the image's security directory names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file.h"

namespace qor::pack {

struct Signature {
  std::string subject;  // "CN=..., O=..." (most specific first, as Windows shows it), or why not
  bool subject_read = false;
};

// None for an unsigned file (no certificate table that ends the file); an invalid-data error
// when that table starts inside the image's headers.
Result<std::optional<Signature>> read_signature(File& file, uint64_t file_length);
// Whether the Authenticode digest that the signature signs is the digest of the file as it is:
// the file's SHA-256 without its PE checksum, its security directory entry and the certificate
// table (the way signing tools hash it: the whole file in order, appended data included). A
// file changed after signing no longer matches; Windows refuses it as well. Whether the
// signature over that digest is sound, and whether its certificate is trusted, is not checked.
enum class DigestState { Matches, Differs, NotSha256, Unreadable };
Result<DigestState> check_authenticode_digest(const std::filesystem::path& path);

// The same for a file by its path.
Result<std::optional<Signature>> read_file_signature(const std::filesystem::path& path);
// How pack shows it: "signed by CN=..., O=...", "not signed", or why the signer cannot be read.
std::string authenticode_text(const std::optional<Signature>& signature);

// The signer's subject out of a DER PKCS#7 SignedData (the certificate of the first signer, found
// by issuer and serial number); an invalid-data error when the structure is not as expected.
Result<std::string> signer_subject(std::string_view der);

}  // namespace qor::pack
