// What the making commands share: the options every payload has, compression, float rules,
// and how a failure is told to the maker.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "payload/index.h"
#include "tools/pack/cli.h"
#include "tools/pack/making/float_rule.h"
#include "tools/pack/making/installer_writer.h"
#include "tools/pack/making/product_folder.h"

namespace qor::pack {

// Prints "pack: {text}" to stderr and gives 1.
int report(const Error& error);
// The same for a command line that makes no sense; gives 2.
int report_usage(const Error& error);

// --level, --window-log, --threads.
inline const std::set<std::string> kCompressionOptions = {"level", "window-log", "threads"};
Result<Compression> compression_from(const Options& options);

Result<std::vector<FloatRule>> float_rules_from(const Options& options);

// An index with "version" and "product" (--product, the product identifier by default).
Result<Index> index_from(const Options& options);

// The carried files as index entries, with their float sections.
Result<std::vector<Entry>> entries_for(const std::vector<ProductFile>& files, const std::vector<FloatRule>& rules);

// --full-size N, or the size of the file that --full-file names.
Result<uint64_t> size_from(const Options& options, const std::string& size_option, const std::string& file_option);

// A URL the setup will fetch over HTTPS.
Status check_url(const std::string& option, const std::string& url);

// Prints the help text and gives 0.
int help(const char* text);

}  // namespace qor::pack
