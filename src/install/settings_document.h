// settings.json as a document: read into a tree through nlohmann-json's SAX interface with every
// number's text kept, and written back with two spaces per level. Nesting is bounded, so no
// recursion ever reaches the depth of a hostile document.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qor::settings {

// Real settings nest a few levels. A document nested deeper is left as it is: it is never
// built into a tree or written back.
inline constexpr size_t kMaxDepth = 512;

// One value of the product's settings. Numbers keep the text they were written with, so that
// writing the file back cannot change one (a 30-digit integer, -0, 1E5, 0.1000, 1e400).
struct Member;
struct Node {
  enum class Kind { Null, False, True, Number, String, Array, Object };
  Kind kind = Kind::Null;
  std::string text;             // a number's token, a string's value
  std::vector<Member> members;  // an object's members; an array's items, keys empty
};
struct Member {
  std::string key;
  Node value;
};

// The document's tree, with an object's members sorted by key bytes; none when it nests
// deeper than kMaxDepth; the reader's error for anything that is not JSON (duplicate keys and
// NUL bytes included).
Result<std::optional<Node>> read_document(std::string_view bytes);
// The tree as indented JSON: two spaces per level, as nlohmann-json's dump(2).
std::string write_document(const Node& node);

}  // namespace qor::settings
