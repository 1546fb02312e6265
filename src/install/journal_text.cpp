/*
 * Writes a list of paths as a JSON array of strings and reads such an array back. Reading has two
 * stages: parse_journal checks only that the document is an array of strings, and
 * journal_entry_path then decides whether a single string may become a path, so an entry has to go
 * through it before it is used as one.
 */
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "install/journal.h"
#include "payload/json_value.h"

namespace qor {

std::string journal_text(const std::vector<std::filesystem::path>& names) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& name : names) array.push_back(path_text(name));
  return array.dump();
}

Result<std::vector<std::string>> parse_journal(std::string_view bytes) {
  Result<json::Value> document = json::parse(bytes);
  if (!document) return std::move(document).error();
  if (document->type != json::Value::Type::Array) {
    return Error::own(ErrorKind::InvalidData,
                      std::string("the journal is ") + json::type_name(document->type) + ", not an array of strings");
  }
  std::vector<std::string> entries;
  entries.reserve(document->items.size());
  for (json::Value& item : document->items) {
    if (item.type != json::Value::Type::String) {
      return Error::own(ErrorKind::InvalidData,
                        std::string("the journal holds ") + json::type_name(item.type) + " where a path belongs");
    }
    entries.push_back(std::move(item.text));
  }
  return entries;
}

std::optional<std::filesystem::path> journal_entry_path(std::string_view entry) {
  if (entry.empty()) return std::nullopt;
  // Both separators count: Windows reads "/" as one too.
  size_t start = 0;
  for (;;) {
    size_t end = entry.find_first_of("\\/", start);
    std::string_view part = entry.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty part comes from a leading, doubled or final separator, so "/a", "a//b" and "a/" are
    // refused whole, and refusing ".." keeps the path below the folder it is joined to.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    // A colon names a drive or a file's stream; a NUL would cut the path short.
    if (part.find(':') != std::string_view::npos || part.find('\0') != std::string_view::npos) return std::nullopt;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return path_from_text(entry);
}

}  // namespace qor
