// A strict JSON document tree for the index reader: keeps unsigned, signed and fractional
// numbers apart and refuses duplicate keys, so that the record mapping can be exact.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace qor::json {

// Deeper documents are refused rather than risking the stack on hostile input.
inline constexpr size_t kMaxDepth = 128;

struct Value {
  enum class Type { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  uint64_t number = 0;
  std::string text;               // a string's value
  std::vector<Value> items;       // an array's items, or an object's member values
  std::vector<std::string> keys;  // an object's keys, one per item
};

const char* type_name(Value::Type t);

Result<Value> parse(std::string_view document);

}  // namespace qor::json
