/*
 * Sorts a command's arguments into named values and positional ones, then hands them out as text,
 * lists or numbers. parse fills values_ and positional_ once; the getters only read them. Failures
 * come back as InvalidInput errors made by usage, so the caller decides how to print them and
 * which exit code to give.
 */
#include "tools/pack/cli.h"

#include "common/text.h"

namespace qor::pack {

Error usage(std::string text) { return Error::own(ErrorKind::InvalidInput, std::move(text)); }

std::optional<uint64_t> parse_u64(const std::string& text) {
  if (text.size() > 20) return std::nullopt;  // longer than any 64-bit number, leading zeros too
  return parse_decimal_u64(text);
}

Result<Options> Options::parse(const std::vector<std::string>& args, const std::set<std::string>& with_value,
                               const std::set<std::string>& repeatable, const std::set<std::string>& flags) {
  Options out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.starts_with("--")) {
      out.positional_.push_back(a);
      continue;
    }
    std::string name = a.substr(2);
    // Flags are tested first and store an empty value, which is enough for has() to find them. A
    // repeated flag is accepted.
    if (flags.count(name)) {
      out.values_[name].push_back("");
      continue;
    }
    if (!with_value.count(name) && !repeatable.count(name)) return usage("unknown option " + a);
    if (i + 1 >= args.size()) return usage(a + " needs a value");
    // Only a repeatable option may come again; its values then keep the order of the command line.
    if (!repeatable.count(name) && out.values_.count(name)) return usage(a + " given twice");
    // The next argument is taken whatever it looks like: "--out --quiet" gives out the value
    // "--quiet", and no flag is set.
    out.values_[name].push_back(args[++i]);
  }
  return out;
}

std::optional<std::string> Options::get(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  // front() has something to return, because parse creates an entry only together with its first
  // value.
  return it->second.front();
}

std::vector<std::string> Options::all(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

Result<std::string> Options::required(const std::string& name) const {
  auto v = get(name);
  // An empty value, as in --out "", counts as missing.
  if (!v || v->empty()) return usage("--" + name + " is required");
  return *v;
}

Result<uint64_t> Options::number(const std::string& name, uint64_t fallback) const {
  auto v = get(name);
  if (!v) return fallback;
  auto n = parse_u64(*v);
  if (!n) return usage("--" + name + " takes a whole number, not \"" + *v + "\"");
  return *n;
}

}  // namespace qor::pack
