/*
 * Writes command answers as JSON and reads command arguments from it. CommandArguments parses the
 * body once in its constructor; text() and flag() then look names up through find(). They share
 * fault_, and the first text put there stays, since find() gives up as soon as it is set.
 */
#include "ui/bridge_answer.h"

namespace qor {

std::string compact_json(const JsonValue& value) {
  // Indent -1 keeps it on one line, false leaves non-ASCII letters unescaped, and replace puts
  // U+FFFD for broken UTF-8 where dump would otherwise throw.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string answer_json(const CommandAnswer& answer) {
  JsonValue out = JsonValue::object();
  out["ok"] = answer.ok;
  if (answer.ok) {
    out["value"] = answer.value;
  } else {
    out["error"] = answer.error;
  }
  return compact_json(out);
}

CommandArguments::CommandArguments(std::string_view command, std::string_view body) : command_(command) {
  Result<json::Value> parsed = json::parse(body);
  if (!parsed) {
    fault_ = "вызов " + command_ + " не прочитан: " + parsed.error().text;
  } else if (parsed->type != json::Value::Type::Object) {
    fault_ = "вызов " + command_ + ": аргументы должны быть объектом JSON";
  } else {
    object_ = std::move(*parsed);
  }
}

const json::Value* CommandArguments::find(std::string_view name, json::Value::Type type, const char* type_text) {
  if (fault_) return nullptr;
  // keys and items run in parallel: the name at i belongs to the value at i.
  for (size_t i = 0; i < object_.keys.size(); ++i) {
    if (object_.keys[i] != name) continue;
    if (object_.items[i].type == type) return &object_.items[i];
    fault_ = "вызов " + command_ + ": аргумент " + std::string(name) + " должен быть " + type_text;
    return nullptr;
  }
  fault_ = "вызов " + command_ + ": нет аргумента " + std::string(name);
  return nullptr;
}

std::optional<std::string> CommandArguments::text(std::string_view name) {
  const json::Value* v = find(name, json::Value::Type::String, "строкой");
  if (!v) return std::nullopt;
  return v->text;
}

std::optional<bool> CommandArguments::flag(std::string_view name) {
  const json::Value* v = find(name, json::Value::Type::Bool, "true или false");
  if (!v) return std::nullopt;
  return v->boolean;
}

}  // namespace qor
