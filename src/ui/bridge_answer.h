// The JSON of the bridge: a command's arguments read from the request body, and the answer
// {"ok":true,"value":...} or {"ok":false,"error":"..."}.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "payload/json_value.h"

namespace qor {

// Keys keep the order in which they were set: the page record's order is part of the bridge.
using JsonValue = nlohmann::ordered_json;

// A command's answer: a value, or the user's text.
struct CommandAnswer {
  bool ok = true;
  JsonValue value;    // ok
  std::string error;  // !ok

  static CommandAnswer success(JsonValue value = nullptr) { return {true, std::move(value), {}}; }
  static CommandAnswer failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

// Compact JSON; text that is not valid UTF-8 is replaced, never refused.
std::string answer_json(const CommandAnswer& answer);
std::string compact_json(const JsonValue& value);

// The named arguments of one call, read strictly: the body must be one JSON object (no
// duplicate keys). The first missing or mistyped argument is remembered as the bridge's own
// error text; keys that the command does not name are ignored.
class CommandArguments {
 public:
  CommandArguments(std::string_view command, std::string_view body);

  std::optional<std::string> text(std::string_view name);
  std::optional<bool> flag(std::string_view name);
  // The bridge's text for the first fault, or none when every argument read so far was right.
  const std::optional<std::string>& fault() const { return fault_; }

 private:
  const json::Value* find(std::string_view name, json::Value::Type type, const char* type_text);

  std::string command_;
  json::Value object_;
  std::optional<std::string> fault_;
};

}  // namespace qor
