/*
 * Feeds a file piece by piece into a running digest and spells the result in hexadecimal, so
 * memory use does not grow with the file.
 */
#include "payload/sha256.h"

#include <vector>

#include "common/crypto/sha256.h"
#include "common/file.h"

namespace qor {
namespace {

constexpr size_t kHashPiece = 1048576;

}  // namespace

std::string lower_hex(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // High half first: 0xA7 gives "a", then "7".
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

Result<std::string> sha256_of_file(const std::filesystem::path& path) {
  Result<File> file = File::open_read(path);
  if (!file) return std::move(file).error();
  crypto::Sha256 digest;
  std::vector<unsigned char> piece(kHashPiece);
  for (;;) {
    Result<size_t> got = file->read_some(piece.data(), piece.size());
    if (!got) return std::move(got).error();
    // Only a read of zero bytes ends the file; a short piece is hashed and the loop goes on.
    if (*got == 0) break;
    digest.update(piece.data(), *got);
  }
  const crypto::Sha256::Digest sum = digest.finish();
  return lower_hex(sum.data(), sum.size());
}

}  // namespace qor
