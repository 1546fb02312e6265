// The pack tool's command line: "--name value" options, some of them repeatable.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"

namespace qor::pack {

class Options {
 public:
  // Reads args against the known option names; flags take no value. Positional arguments are kept in order.
  static Result<Options> parse(const std::vector<std::string>& args, const std::set<std::string>& with_value,
                               const std::set<std::string>& repeatable, const std::set<std::string>& flags);

  bool has(const std::string& name) const { return values_.count(name) != 0; }
  std::optional<std::string> get(const std::string& name) const;
  std::vector<std::string> all(const std::string& name) const;
  Result<std::string> required(const std::string& name) const;
  // An unsigned decimal number, or the fallback when the option is absent.
  Result<uint64_t> number(const std::string& name, uint64_t fallback) const;
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  std::map<std::string, std::vector<std::string>> values_;
  std::vector<std::string> positional_;
};

// A decimal number without sign or blanks that fits 64 bits.
std::optional<uint64_t> parse_u64(const std::string& text);

Error usage(std::string text);

// The first error among option results, or none.
template <class... T>
const Error* first_error(const Result<T>&... results) {
  const Error* found = nullptr;
  ((found = found != nullptr ? found : (results.ok() ? nullptr : &results.error())), ...);
  return found;
}

}  // namespace qor::pack
