/*
 * Copies typed values out of a parsed JSON tree, or returns an invalid-data error naming the key.
 * The scalar readers test presence, then type, and write out last, so a failure leaves it
 * untouched.
 */
#include "payload/json_record.h"

namespace qor::json {

Error invalid(std::string text) { return Error::own(ErrorKind::InvalidData, std::move(text)); }

Error missing(const char* record, const char* key) { return invalid(std::string(record) + " lacks \"" + key + "\""); }

Error wrong_type(const char* key, const char* expected, const Value& v) {
  return invalid("\"" + std::string(key) + "\" must be " + expected + ", not " + type_name(v.type));
}

Status read_string(const Value* v, const char* record, const char* key, std::string& out) {
  if (v == nullptr) return missing(record, key);
  if (v->type != Value::Type::String) return wrong_type(key, "a string", *v);
  out = v->text;
  return success();
}

Status read_u64(const Value* v, const char* record, const char* key, uint64_t& out) {
  if (v == nullptr) return missing(record, key);
  // A negative, fractional or exponent number has another type, so nothing is wrapped or rounded
  // here.
  if (v->type != Value::Type::Unsigned) return wrong_type(key, "an unsigned integer", *v);
  out = v->number;
  return success();
}

Status read_strings(const Value* v, const char* record, const char* key, std::vector<std::string>& out) {
  // An absent list succeeds, but an explicit null is a wrong type.
  return read_list(v, record, key, false, out,
                   [&](const Value& item, std::string& s) { return read_string(&item, record, key, s); });
}

}  // namespace qor::json
