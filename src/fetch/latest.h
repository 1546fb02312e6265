// latest.json, the version list of a web setup: its records, the strict reader, the offers it
// yields, and the acceptance of its version against the setup's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qor {

// The most that is read of one latest.json.
inline constexpr size_t kLatestLimit = 65536;

struct Platform {
  std::string url;
  std::string signature;
  std::optional<uint64_t> size;
  bool operator==(const Platform&) const = default;
};

struct Platforms {
  Platform windows_x86_64;  // "windows-x86_64"
  bool operator==(const Platforms&) const = default;
};

struct Latest {
  std::string version;
  Platforms platforms;
  std::optional<Platform> setup;
  std::optional<Platform> full;
  bool operator==(const Latest&) const = default;
};

// What a download works from: one platform entry with the document's version.
struct Offer {
  std::optional<uint64_t> size;
  std::string version;
  std::string url;
  std::string signature;
  bool operator==(const Offer&) const = default;
};

// The offers of one document, in the order they are tested.
struct LatestOffers {
  Offer platform;
  std::optional<Offer> setup;
  std::optional<Offer> full;
  bool operator==(const LatestOffers&) const = default;
};

// Reads the document strictly: a duplicate key, a missing required key, a wrong type, a size
// outside the unsigned 64-bit range, or anything but white space after the document is an
// error whose text (the JSON reader's, naming line and column where it has them) is the {error}
// of "latest.json не читается: {error}". Keys the records do not name are ignored.
Result<Latest> parse_latest(std::string_view document);

// The offers of a document: "windows-x86_64", then "setup" and "full" when present. Every url
// must begin with "https://"; the first that does not is named by the error.
Result<LatestOffers> offers_of(const Latest& latest);

// parse_latest and offers_of; the error text is the reason to log ("latest.json не читается:
// {error}" or "latest.json называет не HTTPS-адрес: {url}"), and the user's message is the
// reason followed by ". Повторите позже.".
Result<LatestOffers> read_latest(std::string_view body);
std::string latest_refusal_message(std::string_view reason);

// The memory sink's rule: appends a block to the body, failing with "latest.json is too long"
// once it holds more than kLatestLimit bytes.
Status append_latest_block(std::string& body, std::string_view block);

// The version acceptance: a document naming a version older than `own`, or either one
// unparseable, is refused. The refusal is logged ("latest.json names {version}, older than
// this installer's {own}; refused") and its text is the user's message.
Status accept_version(std::string_view version, std::string_view own);

}  // namespace qor
