#include "payload/json_value.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

namespace qor::json {
namespace {

class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TreeBuilder(size_t input_size) : input_size_(input_size) {}

  bool null() override { return put(Value{}); }
  bool boolean(bool b) override {
    Value v;
    v.type = Value::Type::Bool;
    v.boolean = b;
    return put(std::move(v));
  }
  bool number_integer(number_integer_t n) override {
    Value v;
    v.type = n < 0 ? Value::Type::Signed : Value::Type::Unsigned;
    v.number = static_cast<uint64_t>(n);
    return put(std::move(v));
  }
  bool number_unsigned(number_unsigned_t n) override {
    Value v;
    v.type = Value::Type::Unsigned;
    v.number = n;
    return put(std::move(v));
  }
  // Fractions, exponents and integers beyond 64 bits all arrive here.
  bool number_float(number_float_t, const string_t&) override {
    Value v;
    v.type = Value::Type::Float;
    return put(std::move(v));
  }
  bool string(string_t& s) override {
    Value v;
    v.type = Value::Type::String;
    v.text = std::move(s);
    return put(std::move(v));
  }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Value::Type::Object); }
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    if (std::optional<std::string_view> twice = duplicate_key(stack_.back()))
      return fail("duplicate key \"" + std::string(*twice) + "\"");
    return close();
  }
  bool start_array(std::size_t) override { return open(Value::Type::Array); }
  bool end_array() override { return close(); }

  // The position counts the bytes read, and the end of the input counts as one more: a
  // position past the last byte means the lexer ran out of input (between tokens, or inside a
  // string, number, literal, escape or multi-byte character), so the document was cut.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    bool cut = position > input_size_;
    error_ = Error::own(cut ? ErrorKind::UnexpectedEnd : ErrorKind::InvalidData, clean(ex.what()));
    return false;
  }

  Result<Value> result() {
    if (error_) return *error_;
    if (!done_) return Error::own(ErrorKind::UnexpectedEnd, "the document ends too early");
    return std::move(root_);
  }

 private:
  static std::string clean(std::string what) {
    // nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
    auto pos = what.find("] ");
    if (what.rfind("[json.exception.", 0) == 0 && pos != std::string::npos) what.erase(0, pos + 2);
    return what;
  }

  // Sorting once per object keeps hostile documents with many keys linearithmic.
  static std::optional<std::string_view> duplicate_key(const Value& object) {
    std::vector<std::string_view> keys(object.keys.begin(), object.keys.end());
    std::sort(keys.begin(), keys.end());
    auto twice = std::adjacent_find(keys.begin(), keys.end());
    if (twice == keys.end()) return std::nullopt;
    return *twice;
  }

  bool fail(std::string text) {
    error_ = Error::own(ErrorKind::InvalidData, std::move(text));
    return false;
  }

  bool put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      done_ = true;
      return true;
    }
    Value& parent = stack_.back();
    if (parent.type == Value::Type::Object) parent.keys.push_back(std::move(pending_key_));
    parent.items.push_back(std::move(v));
    return true;
  }

  bool open(Value::Type type) {
    if (stack_.size() >= kMaxDepth)
      return fail("the document nests deeper than " + std::to_string(kMaxDepth) + " levels");
    Value v;
    v.type = type;
    if (!stack_.empty() && stack_.back().type == Value::Type::Object) keys_.push_back(std::move(pending_key_));
    stack_.push_back(std::move(v));
    return true;
  }

  bool close() {
    Value v = std::move(stack_.back());
    stack_.pop_back();
    if (!stack_.empty() && stack_.back().type == Value::Type::Object) {
      pending_key_ = std::move(keys_.back());
      keys_.pop_back();
    }
    return put(std::move(v));
  }

  size_t input_size_;
  std::vector<Value> stack_;
  std::vector<std::string> keys_;  // keys of the open containers inside objects
  std::string pending_key_;
  Value root_;
  bool done_ = false;
  std::optional<Error> error_;
};

}  // namespace

const char* type_name(Value::Type t) {
  switch (t) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Bool:
      return "a boolean";
    case Value::Type::Unsigned:
      return "an unsigned integer";
    case Value::Type::Signed:
      return "a negative integer";
    case Value::Type::Float:
      return "a fractional or out-of-range number";
    case Value::Type::String:
      return "a string";
    case Value::Type::Array:
      return "an array";
    case Value::Type::Object:
      return "an object";
  }
  return "a value";
}

Result<Value> parse(std::string_view document) {
  // The JSON library's lexer takes a NUL byte for the end of the input and would accept
  // whatever follows it. JSON never holds a raw NUL (strings must escape it), so refuse it.
  if (const void* nul = document.empty() ? nullptr : std::memchr(document.data(), 0, document.size())) {
    size_t at = static_cast<size_t>(static_cast<const char*>(nul) - document.data());
    return Error::own(ErrorKind::InvalidData, "a NUL byte at offset " + std::to_string(at) + " is not JSON");
  }
  TreeBuilder builder(document.size());
  // strict: only whitespace may follow the document.
  nlohmann::json::sax_parse(document.begin(), document.end(), &builder, nlohmann::json::input_format_t::json, true);
  return builder.result();
}

}  // namespace qor::json
