/*
 * Recovers the updater's public key and its endpoint list from a built setup by searching its raw
 * bytes for JSON fragments, without parsing the executable. The functions for a setup path load
 * the whole file and pass it to the ones for an image, then put the path before any error text.
 * Each search visits every place where the quoted name occurs and skips those whose value does not
 * fit. Equal finds count once, and the result must be exactly one: none or several different ones
 * are errors.
 */
#include "tools/pack/signing/setup_key.h"

#include <cstdio>
#include <vector>

#include "common/file.h"
#include "common/text.h"
#include "fetch/base64.h"
#include "fetch/endpoints.h"

namespace qor::pack {
namespace {

// A bare setup is a few MiB; anything far larger is not one.
constexpr uint64_t kMaxSetupBytes = 256ull << 20;

bool json_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the value after a key at `at` starts: past blanks, a colon and blanks; none without one.
std::optional<size_t> value_start(std::string_view image, size_t at) {
  while (at < image.size() && json_blank(image[at])) ++at;
  if (at >= image.size() || image[at] != ':') return std::nullopt;
  ++at;
  while (at < image.size() && json_blank(image[at])) ++at;
  // May equal the image's size when only blanks follow the colon, so callers test the bound before
  // they read. For the bytes ` : "x"` and at = 0, the colon is at 1 and the result is 3.
  return at;
}

// The string value after `"pubkey"` at `at`, when the bytes there read `: "..."`.
std::optional<std::string_view> value_after(std::string_view image, size_t at) {
  const std::optional<size_t> start = value_start(image, at);
  if (!start) return std::nullopt;
  at = *start;
  if (at >= image.size() || image[at] != '"') return std::nullopt;
  size_t end = image.find('"', ++at);
  // A stray quote in binary data could pair with one far away; the limit rejects such a match. The
  // returned view points into the image and is valid only as long as the image is.
  if (end == std::string_view::npos || end - at > 4096) return std::nullopt;
  return image.substr(at, end - at);
}

// The array of strings after `"endpoints"` at `at`, when the bytes there read `: ["...", ...]`
// (URLs hold no quote, backslash or bracket).
std::optional<std::vector<std::string>> strings_after(std::string_view image, size_t at) {
  auto skip = [&] {
    while (at < image.size() && json_blank(image[at])) ++at;
  };
  const std::optional<size_t> start = value_start(image, at);
  if (!start) return std::nullopt;
  at = *start;
  if (at >= image.size() || image[at] != '[') return std::nullopt;
  ++at;
  std::vector<std::string> out;
  for (;;) {
    skip();
    if (at >= image.size()) return std::nullopt;
    // An empty array is accepted only before the first string. After a comma out is no longer
    // empty, so `["a",]` fails the quote test below.
    if (image[at] == ']' && out.empty()) return out;
    if (image[at] != '"') return std::nullopt;
    // Stops at a quote or a backslash, whichever comes first. A backslash rejects the whole array,
    // so escapes never need decoding.
    size_t end = image.find_first_of("\"\\", ++at);
    if (end == std::string_view::npos || image[end] != '"' || end - at > 2048) return std::nullopt;
    out.emplace_back(image.substr(at, end - at));
    at = end + 1;
    skip();
    if (at >= image.size()) return std::nullopt;
    if (image[at] == ']') return out;
    if (image[at] != ',') return std::nullopt;
    ++at;
  }
}

Result<std::string> read_setup_image(const std::filesystem::path& setup) {
  Result<File> file = File::open_read(setup);
  if (!file) return std::move(file).error();
  Result<uint64_t> size = file->size();
  if (!size) return std::move(size).error();
  // Checked before the allocation, so a huge file does not claim memory of its own size.
  if (*size > kMaxSetupBytes) return Error::own(ErrorKind::InvalidData, "too large for a bare setup");
  std::string image(static_cast<size_t>(*size), '\0');
  if (Status s = file->read_exact(image.data(), image.size()); !s) return std::move(s).error();
  return image;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  std::string out;
  char digits[3];
  // Goes from the last byte to the first, which prints the id as a little-endian number: bytes 01
  // 02 ... 08 give 0807060504030201.
  for (size_t i = id.size(); i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02X", id[i]);
    out += digits;
  }
  return out;
}

Result<UpdaterKey> updater_key_in_image(std::string_view image) {
  constexpr std::string_view kName = "\"pubkey\"";
  std::vector<UpdaterKey> found;
  for (size_t at = image.find(kName); at != std::string_view::npos; at = image.find(kName, at + 1)) {
    std::optional<std::string_view> value = value_after(image, at + kName.size());
    if (!value) continue;
    Result<std::string> text = base64_decode(*value);
    // A value that is not base64 of UTF-8 text holding a public key is passed over rather than
    // reported, since the name can also occur in unrelated data.
    if (!text || !check_utf8(*text)) continue;
    Result<UpdaterKey> key = parse_public_key(*text);
    if (!key) continue;
    bool known = false;
    for (const UpdaterKey& k : found) known = known || k == *key;
    if (!known) found.push_back(*key);
  }
  if (found.empty()) return Error::own(ErrorKind::InvalidData, "carries no updater key (no product configuration)");
  // Nothing in the image tells which of two different keys counts, so neither is chosen.
  if (found.size() > 1) return Error::own(ErrorKind::InvalidData, "carries more than one updater key");
  return found.front();
}

Result<UpdaterKey> updater_key_in_setup(const std::filesystem::path& setup) {
  auto fail = [&](const Error& e) { return Error{e.kind, e.os_code, path_text(setup) + ": " + e.text}; };
  Result<std::string> image = read_setup_image(setup);
  if (!image) return fail(image.error());
  Result<UpdaterKey> key = updater_key_in_image(*image);
  if (!key) return fail(key.error());
  return key;
}

Result<std::vector<std::string>> updater_endpoints_in_image(std::string_view image) {
  constexpr std::string_view kName = "\"endpoints\"";
  std::vector<std::vector<std::string>> found;
  for (size_t at = image.find(kName); at != std::string_view::npos; at = image.find(kName, at + 1)) {
    std::optional<std::vector<std::string>> urls = strings_after(image, at + kName.size());
    if (!urls || urls->empty()) continue;
    std::vector<std::string> list;
    bool all_https = true;
    for (const std::string& url : *urls) {
      // One URL without a host from url_host drops the whole list, not just that URL.
      all_https = all_https && url_host(url).has_value() && !url_host(url)->empty();
      bool known = false;
      // Repeats go and the first occurrence keeps its place: a, b, a becomes a, b.
      for (const std::string& u : list) known = known || u == url;
      if (!known) list.push_back(url);
    }
    if (!all_https) continue;
    bool known = false;
    // Lists are compared in order, so a, b and b, a are two different lists and end in the error
    // below.
    for (const auto& f : found) known = known || f == list;
    if (!known) found.push_back(std::move(list));
  }
  if (found.empty())
    return Error::own(ErrorKind::InvalidData, "carries no updater endpoints (no product configuration)");
  if (found.size() > 1) return Error::own(ErrorKind::InvalidData, "carries more than one list of updater endpoints");
  return found.front();
}

Result<std::vector<std::string>> updater_endpoints_in_setup(const std::filesystem::path& setup) {
  auto fail = [&](const Error& e) { return Error{e.kind, e.os_code, path_text(setup) + ": " + e.text}; };
  Result<std::string> image = read_setup_image(setup);
  if (!image) return fail(image.error());
  auto endpoints = updater_endpoints_in_image(*image);
  if (!endpoints) return fail(endpoints.error());
  return endpoints;
}

}  // namespace qor::pack
