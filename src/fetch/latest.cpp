/*
 * Turns the bytes of latest.json into offers a download can use, and judges whether a version is
 * acceptable. A body gathered through append_latest_block goes to read_latest, which parses it
 * into a JSON tree, copies the wanted members into a Latest and derives the offers from that. The
 * first failure ends the reading and is returned as a value. accept_version is a separate step
 * that read_latest does not call.
 */
#include "fetch/latest.h"

#include "common/log.h"
#include "fetch/version.h"
#include "payload/json_value.h"

namespace qor {
namespace {

using json::Value;

Error invalid(std::string text) { return Error::own(ErrorKind::InvalidData, std::move(text)); }

// Leaves the calling function with the first failed Status. Temporaries in expr live until s_ is
// initialised, which keeps the c_str() that read_platform passes valid during the call.
#define QOR_TRY(expr)                       \
  do {                                      \
    if (Status s_ = (expr); !s_) return s_; \
  } while (0)

// An object's member by key; the tree reader has already refused duplicate keys.
const Value* member(const Value& object, std::string_view key) {
  for (size_t i = 0; i < object.keys.size(); ++i) {
    if (object.keys[i] == key) return &object.items[i];
  }
  return nullptr;
}

Status expect_object(const Value& v, const char* what) {
  if (v.type == Value::Type::Object) return success();
  return invalid(std::string(what) + " must be an object, not " + json::type_name(v.type));
}

// Writes out only on success. A missing member is reported with the record's name, a wrong type
// with the key alone; null counts as a wrong type here.
Status read_string(const Value& object, const char* record, const char* key, std::string& out) {
  const Value* v = member(object, key);
  if (v == nullptr) return invalid(std::string(record) + " lacks \"" + key + "\"");
  if (v->type != Value::Type::String) {
    return invalid("\"" + std::string(key) + "\" must be a string, not " + json::type_name(v->type));
  }
  out = v->text;
  return success();
}

Status read_platform(const Value& v, const char* key, Platform& out) {
  QOR_TRY(expect_object(v, ("\"" + std::string(key) + "\"").c_str()));
  QOR_TRY(read_string(v, key, "url", out.url));
  QOR_TRY(read_string(v, key, "signature", out.signature));
  const Value* size = member(v, "size");
  // Absent and null both leave out.size empty. A value such as -1, 1.5 or "1000" has another type
  // and is refused, not converted.
  if (size != nullptr && size->type != Value::Type::Null) {
    if (size->type != Value::Type::Unsigned) {
      return invalid(std::string("\"size\" must be an unsigned integer, not ") + json::type_name(size->type));
    }
    out.size = size->number;
  }
  return success();
}

// "setup" and "full": a platform entry, null, or absent.
Status read_optional_platform(const Value& top, const char* key, std::optional<Platform>& out) {
  const Value* v = member(top, key);
  if (v == nullptr || v->type == Value::Type::Null) return success();
  // emplace() creates the entry before it is read, so a failed read leaves out engaged but
  // incomplete; parse_latest then drops the whole record.
  return read_platform(*v, key, out.emplace());
}

Status read_latest_record(const Value& top, Latest& latest) {
  QOR_TRY(expect_object(top, "latest.json"));
  QOR_TRY(read_string(top, "latest.json", "version", latest.version));
  const Value* platforms = member(top, "platforms");
  if (platforms == nullptr) return invalid("latest.json lacks \"platforms\"");
  QOR_TRY(expect_object(*platforms, "\"platforms\""));
  const Value* windows = member(*platforms, "windows-x86_64");
  if (windows == nullptr) return invalid("\"platforms\" lacks \"windows-x86_64\"");
  QOR_TRY(read_platform(*windows, "windows-x86_64", latest.platforms.windows_x86_64));
  QOR_TRY(read_optional_platform(top, "setup", latest.setup));
  QOR_TRY(read_optional_platform(top, "full", latest.full));
  return success();
}

Result<Offer> offer_of(const Platform& p, const std::string& version) {
  // Exact and case-sensitive: nothing but an HTTPS address is ever fetched.
  if (!p.url.starts_with("https://")) return invalid("latest.json называет не HTTPS-адрес: " + p.url);
  // Filled by position in the order of Offer's fields; the last three are all strings, so a swap
  // would still compile.
  return Offer{p.size, version, p.url, p.signature};
}

}  // namespace

Result<Latest> parse_latest(std::string_view document) {
  if (document.size() > kLatestLimit) return invalid("latest.json is too long");
  Result<Value> tree = json::parse(document);
  if (!tree) return std::move(tree).error();
  Latest latest;
  if (Status s = read_latest_record(*tree, latest); !s) return std::move(s).error();
  return latest;
}

Result<LatestOffers> offers_of(const Latest& latest) {
  Result<Offer> platform = offer_of(latest.platforms.windows_x86_64, latest.version);
  if (!platform) return std::move(platform).error();
  LatestOffers offers{std::move(platform).value(), std::nullopt, std::nullopt};
  // The pairs hold pointers, so the assignment below reaches offers itself. If both urls are
  // refused, setup's is the one reported.
  for (auto [entry, offer] : {std::pair{&latest.setup, &offers.setup}, std::pair{&latest.full, &offers.full}}) {
    if (!entry->has_value()) continue;
    Result<Offer> o = offer_of(**entry, latest.version);
    if (!o) return std::move(o).error();
    *offer = std::move(o).value();
  }
  return offers;
}

Result<LatestOffers> read_latest(std::string_view body) {
  Result<Latest> latest = parse_latest(body);
  if (!latest) {
    Error e = std::move(latest).error();
    // Only parse failures get this lead; errors from offers_of already name the document.
    e.text = "latest.json не читается: " + e.text;
    return e;
  }
  return offers_of(*latest);
}

std::string latest_refusal_message(std::string_view reason) { return std::string(reason) + ". Повторите позже."; }

// Relies on body holding at most kLatestLimit bytes on entry, or the unsigned subtraction would
// wrap. With 65530 bytes held, a block of 6 fits; one of 7 is refused and body stays unchanged.
Status append_latest_block(std::string& body, std::string_view block) {
  // Refused before appending: an endless body never grows the buffer past the limit.
  if (block.size() > kLatestLimit - body.size()) return Error::own(ErrorKind::InvalidData, "latest.json is too long");
  body.append(block);
  return success();
}

Status accept_version(std::string_view version, std::string_view own) {
  VersionOrder order = compare_versions(version, own);
  // Only these two orders pass, so any other result of the comparison ends in the refusal.
  if (order == VersionOrder::Greater || order == VersionOrder::Equal) return success();
  std::string v(version), o(own);
  write_log("latest.json names " + v + ", older than this installer's " + o + "; refused");
  return Error::own(ErrorKind::InvalidData,
                    "Сервер предлагает QOR " + v + ", а этот установщик новее (" + o + "). Повторите позже.");
}

}  // namespace qor
