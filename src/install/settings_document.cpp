#include "install/settings_document.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <utility>

namespace qor::settings {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A character that may appear in a number token.
bool in_number(char c) { return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

// True when the whole of token is one JSON number.
bool is_json_number(std::string_view token) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < token.size() && is_digit(token[i])) ++i;
    return i > from;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

// nlohmann-json refuses numbers beyond a double's range (1e400) and hands integers to the SAX
// interface as values only, so the numbers are lifted out before it reads the document: each
// number token is replaced by "0" and blanks up to its length (line and column in the reader's
// messages stay true), and its text is kept, in document order. A token that is not a valid
// number is left for the reader to refuse.
struct LiftedNumbers {
  std::string document;
  std::vector<std::string> texts;
};

LiftedNumbers lift_numbers(std::string_view document) {
  LiftedNumbers out{std::string(document), {}};
  bool in_string = false;
  for (size_t i = 0; i < document.size(); ++i) {
    char c = document[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '-' || is_digit(c)) {
      size_t end = i;
      while (end < document.size() && in_number(document[end])) ++end;
      std::string_view token = document.substr(i, end - i);
      if (is_json_number(token)) {
        out.texts.emplace_back(token);
        out.document.replace(i, token.size(), "0" + std::string(token.size() - 1, ' '));
      }
      i = end - 1;
    }
  }
  return out;
}

// Builds the tree over nlohmann's SAX reader, which keeps its own nesting in a flat stack.
// Past kMaxDepth nothing more is built; the rest is still read, so a broken document
// is refused however deep it is.
class SettingsReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit SettingsReader(const std::vector<std::string>& numbers) : numbers_(numbers) {}

  bool null() override { return put(Node{}); }
  bool boolean(bool b) override { return put(Node{b ? Node::Kind::True : Node::Kind::False, {}, {}}); }
  bool number_integer(number_integer_t) override { return number(); }
  bool number_unsigned(number_unsigned_t) override { return number(); }
  bool number_float(number_float_t, const string_t&) override { return number(); }
  bool string(string_t& s) override { return put(Node{Node::Kind::String, std::move(s), {}}); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(Node::Kind::Object); }
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(ex.what());
  }

  const std::optional<Error>& error() const { return error_; }
  bool too_deep() const { return too_deep_; }
  Node& root() { return root_; }

 private:
  bool fail(std::string text) {
    error_ = Error::own(ErrorKind::InvalidData, std::move(text));
    return false;
  }

  bool number() {
    // The lifted texts come in the order the reader meets numbers. A number that was not lifted
    // starts a malformed token ("01", "1-2"), and the reader refuses the document there.
    std::string text = next_number_ < numbers_.size() ? numbers_[next_number_] : std::string("0");
    ++next_number_;
    return put(Node{Node::Kind::Number, std::move(text), {}});
  }

  bool put(Node v) {
    if (too_deep_) return true;
    if (open_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Node& parent = open_.back();
    parent.members.push_back(
        Member{parent.kind == Node::Kind::Object ? std::move(pending_key_) : std::string(), std::move(v)});
    return true;
  }

  bool open(Node::Kind kind) {
    if (++depth_ > kMaxDepth && !too_deep_) {
      too_deep_ = true;
      open_.clear();
      keys_.clear();
    }
    if (too_deep_) return true;
    keys_.push_back(std::move(pending_key_));  // the key it is stored under once closed
    open_.push_back(Node{kind, {}, {}});
    return true;
  }

  bool close() {
    --depth_;
    if (too_deep_) return true;
    Node v = std::move(open_.back());
    open_.pop_back();
    pending_key_ = std::move(keys_.back());
    keys_.pop_back();
    if (v.kind == Node::Kind::Object) {
      // Keys in ascending byte order, as they are written; equal neighbours are a key twice.
      std::stable_sort(v.members.begin(), v.members.end(),
                       [](const Member& a, const Member& b) { return a.key < b.key; });
      auto twice = std::adjacent_find(v.members.begin(), v.members.end(),
                                      [](const Member& a, const Member& b) { return a.key == b.key; });
      if (twice != v.members.end()) return fail("duplicate key \"" + twice->key + "\"");
    }
    return put(std::move(v));
  }

  const std::vector<std::string>& numbers_;
  size_t next_number_ = 0;
  std::vector<Node> open_;  // the containers being read, outermost first
  std::vector<std::string> keys_;
  std::string pending_key_;
  size_t depth_ = 0;
  bool too_deep_ = false;
  Node root_;
  std::optional<Error> error_;
};

// A string as nlohmann-json writes it: UTF-8 as it is, quotes, backslashes and control
// characters escaped. The reader has checked the UTF-8, so nothing is ever replaced.
void write_string(std::string& out, std::string_view s) {
  out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Two spaces per level, as nlohmann-json's dump(2). Recursion is bounded by kMaxDepth.
void write_node(std::string& out, const Node& node, size_t level) {
  switch (node.kind) {
    case Node::Kind::Null:
      out += "null";
      return;
    case Node::Kind::False:
      out += "false";
      return;
    case Node::Kind::True:
      out += "true";
      return;
    case Node::Kind::Number:
      out += node.text;
      return;
    case Node::Kind::String:
      write_string(out, node.text);
      return;
    case Node::Kind::Array:
    case Node::Kind::Object:
      break;
  }
  const bool object = node.kind == Node::Kind::Object;
  if (node.members.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  out += object ? "{\n" : "[\n";
  for (size_t i = 0; i < node.members.size(); ++i) {
    out.append(2 * (level + 1), ' ');
    if (object) {
      write_string(out, node.members[i].key);
      out += ": ";
    }
    write_node(out, node.members[i].value, level + 1);
    out += i + 1 < node.members.size() ? ",\n" : "\n";
  }
  out.append(2 * level, ' ');
  out += object ? '}' : ']';
}

}  // namespace

Result<std::optional<Node>> read_document(std::string_view bytes) {
  // The reader takes a NUL byte for the end of the input and would drop what follows it.
  if (const size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
    return Error::own(ErrorKind::InvalidData, "a NUL byte at offset " + std::to_string(nul) + " is not JSON");
  }
  LiftedNumbers lifted = lift_numbers(bytes);
  SettingsReader reader(lifted.texts);
  nlohmann::json::sax_parse(lifted.document, &reader, nlohmann::json::input_format_t::json, true);
  if (reader.error()) return *reader.error();
  if (reader.too_deep()) return std::optional<Node>();
  return std::optional<Node>(std::move(reader.root()));
}

std::string write_document(const Node& node) {
  std::string text;
  write_node(text, node, 0);
  return text;
}

}  // namespace qor::settings
