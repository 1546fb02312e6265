/*
 * Streams a file through one SignatureCheck: prepare takes the signature and key first, feed takes
 * the blocks in file order, and finish gives the verdict after the last one. I/O failures leave as
 * errors with a prefix of their own, and the signed version is handed out only once finish has
 * succeeded.
 */
#include "tools/pack/signing/setup_verify.h"

#include <vector>

#include "common/file.h"
#include "common/text.h"
#include "fetch/base64.h"
#include "fetch/signature_check.h"

namespace qor::pack {

Result<std::optional<std::string>> verify_as_setup(const std::filesystem::path& file, std::string_view signature_text,
                                                   const UpdaterKey& key, ProgressLine& progress) {
  Result<SignatureCheck> check = SignatureCheck::prepare(base64_encode(signature_text), key);
  if (!check) return std::move(check).error();
  Result<File> in = File::open_read(file);
  if (!in) return Error{in.error().kind, in.error().os_code, "I/O error: " + in.error().text};
  Result<uint64_t> size = in->size();
  if (!size) return Error{size.error().kind, size.error().os_code, "I/O error: " + size.error().text};
  progress.phase("verifying", *size);
  std::vector<unsigned char> block(1048576);
  uint64_t done = 0;
  for (;;) {
    Result<size_t> got = in->read_some(block.data(), block.size());
    if (!got) return Error{got.error().kind, got.error().os_code, "I/O error: " + got.error().text};
    // A read of zero bytes marks the end, so an empty file reaches finish without any feed.
    if (*got == 0) break;
    check->feed(block.data(), *got);
    progress.update(done += *got);
  }
  progress.clear();
  if (Status s = check->finish(); !s) return std::move(s).error();
  return check->signed_version();
}

}  // namespace qor::pack
