// Fuzzes the pack tool's reading of an Authenticode signature (a DER PKCS#7 SignedData from a
// file's certificate table): any bytes give a subject or an error, never a crash or a read
// outside the input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/pack/signing/signer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view der(reinterpret_cast<const char*>(data), size);
  qor::Result<std::string> subject = qor::pack::signer_subject(der);
  // Every refusal names what was wrong, as inspect prints it.
  if (!subject.ok() && subject.error().text.empty()) std::abort();
  return 0;
}
