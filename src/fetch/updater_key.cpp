/*
 * Takes the updater's key out of the JSON configuration in a fixed chain: parse, walk to the
 * string, decode base64, check UTF-8, parse the key. The first step that fails supplies the error,
 * and each later step sees only what passed the ones before.
 */
#include "fetch/updater_key.h"

#include "fetch/base64.h"
#include "payload/json_value.h"

namespace qor {
namespace {

// Keys and items run in parallel, so the index of a key is the index of its value. Null stands
// both for a missing key and for a value that is not an object.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (object.type != json::Value::Type::Object) return nullptr;
  for (size_t i = 0; i < object.keys.size(); ++i) {
    if (object.keys[i] == key) return &object.items[i];
  }
  return nullptr;
}

}  // namespace

Result<UpdaterKey> updater_key_from(std::string_view configuration) {
  Result<json::Value> document = json::parse(configuration);
  if (!document) return std::move(document).error();
  // The pointer "/plugins/updater/pubkey": three object members, no escapes to undo.
  const json::Value* at = &*document;
  for (std::string_view key : {"plugins", "updater", "pubkey"}) {
    at = member(*at, key);
    // Must stop here, as the next round would dereference the null pointer.
    if (at == nullptr) break;
  }
  if (at == nullptr || at->type != json::Value::Type::String) {
    return Error::own(ErrorKind::InvalidData, "no updater pubkey");
  }
  Result<std::string> text = base64_decode(at->text);
  if (!text) return std::move(text).error();
  // Comes before the key parser so that bad bytes are reported as an encoding error of their own,
  // not as a malformed key.
  if (Status utf8 = check_utf8(*text); !utf8) return std::move(utf8).error();
  return parse_public_key(*text);
}

Result<UpdaterKey> load_updater_key() { return updater_key_from(product_configuration()); }

}  // namespace qor
