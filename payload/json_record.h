// Reading records out of a strict JSON tree: keys matched exactly, unknown keys skipped, a
// missing required key or a value of the wrong type an invalid-data error that names it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "payload/json_value.h"

namespace qor::json {

Error invalid(std::string text);
Error missing(const char* record, const char* key);
Error wrong_type(const char* key, const char* expected, const Value& v);

// True for a value that is not there or is null: an optional value left out.
inline bool absent(const Value* v) { return v == nullptr || v->type == Value::Type::Null; }

enum class ArrayForm { Refused, Accepted };

// The values of a record by declared key (null where a key is not there), from its object
// form or, when accepted, from an array of its values in declared order.
template <size_t N>
Result<std::array<const Value*, N>> record_fields(const Value& v, const char* record,
                                                  const std::array<const char*, N>& keys,
                                                  ArrayForm array_form = ArrayForm::Refused) {
  std::array<const Value*, N> fields{};
  if (v.type == Value::Type::Object) {
    // The tree holds no duplicate keys, so each declared key matches at most once.
    for (size_t m = 0; m < v.keys.size(); ++m) {
      for (size_t i = 0; i < N; ++i) {
        if (v.keys[m] == keys[i]) fields[i] = &v.items[m];
      }
    }
  } else if (v.type == Value::Type::Array && array_form == ArrayForm::Accepted) {
    if (v.items.size() > N) {
      return invalid(std::string(record) + " has " + std::to_string(v.items.size()) + " values, at most " +
                     std::to_string(N) + " expected");
    }
    for (size_t i = 0; i < v.items.size(); ++i) fields[i] = &v.items[i];
  } else {
    return invalid(std::string(record) + " must be an object, not " + type_name(v.type));
  }
  return fields;
}

// Required values: a null pointer is a missing key.
Status read_string(const Value* v, const char* record, const char* key, std::string& out);
Status read_u64(const Value* v, const char* record, const char* key, uint64_t& out);

// An array whose items read_one turns into T; an absent optional list leaves out empty.
template <class T, class ReadOne>
Status read_list(const Value* v, const char* record, const char* key, bool required, std::vector<T>& out,
                 ReadOne read_one) {
  if (v == nullptr) return required ? Status(missing(record, key)) : success();
  if (v->type != Value::Type::Array) return wrong_type(key, "an array", *v);
  out.reserve(v->items.size());
  for (const Value& item : v->items) {
    T t{};
    if (Status s = read_one(item, t); !s) return s;
    out.push_back(std::move(t));
  }
  return success();
}

Status read_strings(const Value* v, const char* record, const char* key, std::vector<std::string>& out);

}  // namespace qor::json
