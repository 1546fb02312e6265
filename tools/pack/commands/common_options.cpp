/*
 * Turns parsed options into the values the making commands work with, and errors into stderr text
 * plus an exit code. Each builder checks its own options and returns the first error it meets as a
 * Result, printing nothing. The command picks report (1) or report_usage (2) for it.
 */
#include "tools/pack/commands/common_options.h"

#include <cstdio>

#include "common/product.h"
#include "common/text.h"

namespace qor::pack {

int report(const Error& error) {
  // The text goes through %s, so a percent sign in a path or URL is printed and not read as a
  // format.
  std::fprintf(stderr, "pack: %s\n", error.text.c_str());
  return 1;
}

int report_usage(const Error& error) {
  std::fprintf(stderr, "pack: %s (see --help)\n", error.text.c_str());
  return 2;
}

int help(const char* text) {
  std::fputs(text, stdout);
  return 0;
}

Result<Compression> compression_from(const Options& options) {
  Compression c;
  Result<uint64_t> level = options.number("level", 19);
  if (!level) return std::move(level).error();
  if (*level < 1 || *level > 22) return usage("--level goes from 1 to 22");
  c.level = static_cast<int>(*level);
  // Without --window-log, c.window_log keeps the default that Compression gives it.
  if (options.has("window-log")) {
    Result<uint64_t> log = options.number("window-log", 0);
    if (!log) return std::move(log).error();
    // The setup decodes with zstd's default limit: a window of at most 2^27 bytes.
    if (*log < 10 || *log > 27) return usage("--window-log goes from 10 to 27 (the setup decodes windows up to 2^27)");
    // The range is checked on the 64-bit number first, so the cast to int cannot cut it.
    c.window_log = static_cast<int>(*log);
  }
  Result<uint64_t> threads = options.number("threads", 2);
  if (!threads) return std::move(threads).error();
  if (*threads < 1 || *threads > 64) return usage("--threads goes from 1 to 64");
  c.threads = static_cast<int>(*threads);
  return c;
}

Result<std::vector<FloatRule>> float_rules_from(const Options& options) {
  std::vector<FloatRule> rules;
  // Rules keep the order of the command line, which matters because the first match wins.
  for (const std::string& text : options.all("floats")) {
    Result<FloatRule> rule = parse_float_rule(text);
    if (!rule) return std::move(rule).error();
    rules.push_back(*rule);
  }
  return rules;
}

Result<Index> index_from(const Options& options) {
  Index index;
  Result<std::string> version = options.required("version");
  if (!version) return std::move(version).error();
  index.version = *version;
  index.product = options.get("product").value_or(std::string(kProductId));
  // Only an absent --product gets the default; an empty one is refused.
  if (index.product->empty()) return usage("--product must not be empty");
  return index;
}

Result<std::vector<Entry>> entries_for(const std::vector<ProductFile>& files, const std::vector<FloatRule>& rules) {
  std::vector<Entry> entries;
  for (const ProductFile& f : files) {
    Result<std::optional<uint64_t>> floats = floats_from(rules, f.path, f.size);
    if (!floats) return std::move(floats).error();
    // Entries come out in the order of files, so a caller can build its list of source paths from
    // the same files and have both line up.
    entries.push_back(Entry{f.path, f.size, *floats});
  }
  return entries;
}

Result<uint64_t> size_from(const Options& options, const std::string& size_option, const std::string& file_option) {
  // Equal answers mean both options or neither were given; past this test exactly one is present,
  // so the dereference of file_option below holds.
  if (options.has(size_option) == options.has(file_option)) {
    return usage("give either --" + size_option + " or --" + file_option);
  }
  if (options.has(size_option)) return options.number(size_option, 0);
  std::filesystem::path file = path_from_text(*options.get(file_option));
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(file, ec);
  if (ec) return usage("cannot read " + path_text(file) + ": " + ec.message());
  return size;
}

Status check_url(const std::string& option, const std::string& url) {
  if (!url.starts_with("https://") || url.size() <= 8 || url.find_first_of(" \t\r\n") != std::string::npos) {
    return usage("--" + option + " must be an https:// address, not \"" + url + "\"");
  }
  return success();
}

}  // namespace qor::pack
