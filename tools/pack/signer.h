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

// The signer's subject out of a DER PKCS#7 SignedData (the certificate of the first signer, found
// by issuer and serial number); an invalid-data error when the structure is not as expected.
Result<std::string> signer_subject(std::string_view der);

}  // namespace qor::pack
