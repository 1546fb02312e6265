/*
 * Decodes the two minisign text formats into fixed-size arrays and finds the version in a trusted
 * comment. Both parsers split the text into lines, demand an exact line count, decode base64 to an
 * exact length and only then look at the algorithm and copy the fields. They check form alone; no
 * signature is verified here.
 */
#include "fetch/minisign.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fetch/base64.h"

namespace qor {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Algorithm, key id and key: 42 bytes, so the id starts at 2 and the key at 10. A signature line
// has the same layout with 64 bytes at the end, 74 in all.
constexpr size_t kKeyBytes = 2 + 8 + 32;
constexpr size_t kSignatureBytes = 2 + 8 + 64;

Error minisign_error(std::string_view text) { return Error::own(ErrorKind::InvalidData, std::string(text)); }

// Lines ending in "\n" or "\r\n"; the last line's end may be missing.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line end adds no empty line: "a\nb\n" gives two lines, but "a\nb\n\n" gives three and
  // so fails parse_public_key's count.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The bytes of a base64 line of exactly n decoded bytes, or none.
std::optional<std::string> decode_exact(std::string_view line, size_t n) {
  Result<std::string> bytes = base64_decode(line);
  if (!bytes || bytes->size() != n) return std::nullopt;
  return std::move(bytes).value();
}

// Reads two bytes unchecked; callers pass only what decode_exact has accepted.
bool known_algorithm(const std::string& bytes) { return bytes[0] == 'E' && (bytes[1] == 'd' || bytes[1] == 'D'); }

template <size_t N>
void copy_bytes(std::array<uint8_t, N>& to, const std::string& from, size_t at) {
  // The caller must ensure that at + N does not exceed from.size(), as memcpy checks nothing.
  std::memcpy(to.data(), from.data() + at, N);
}

}  // namespace

Result<UpdaterKey> parse_public_key(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() != 2) return minisign_error(kInvalidEncoding);
  std::optional<std::string> bytes = decode_exact(lines[1], kKeyBytes);
  if (!bytes) return minisign_error(kInvalidEncoding);
  if (!known_algorithm(*bytes)) return minisign_error(kUnsupportedAlgorithm);
  UpdaterKey key;
  copy_bytes(key.key_id, *bytes, 2);
  copy_bytes(key.public_key, *bytes, 10);
  return key;
}

Result<MinisignSignature> parse_signature(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() != 4) return minisign_error(kInvalidEncoding);
  std::optional<std::string> signature = decode_exact(lines[1], kSignatureBytes);
  std::optional<std::string> global = decode_exact(lines[3], 64);
  if (!signature || !global || !lines[2].starts_with(kTrustedPrefix)) return minisign_error(kInvalidEncoding);
  if (!known_algorithm(*signature)) return minisign_error(kUnsupportedAlgorithm);
  MinisignSignature out;
  out.algorithm = {(*signature)[0], (*signature)[1]};
  copy_bytes(out.key_id, *signature, 2);
  copy_bytes(out.signature, *signature, 10);
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_bytes(out.global_signature, *global, 0);
  return out;
}

std::optional<std::string> version_in_comment(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  for (;;) {
    size_t tab = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, tab);
    // For "file:x\tversion:1.4.0" the first pass drops "file:x" and the second returns "1.4.0". A
    // bare "version:" gives an empty string, not none.
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

}  // namespace qor
