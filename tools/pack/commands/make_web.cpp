/*
 * Builds an installer that carries an index but no file data: the index holds the first
 * latest.json address, the mirrors in command-line order and the size of the full installer.
 * Control runs straight down: parse the options, check each address, list a product folder if one
 * is given, then hand the index to write_installer. Mistakes on the command line end in
 * report_usage, failures of the work itself in report.
 */
#include <cstdio>

#include "common/text.h"
#include "tools/pack/commands/commands.h"
#include "tools/pack/commands/common_options.h"

namespace qor::pack {

namespace {
constexpr char kHelp[] = R"(pack web: a web setup, which carries no files and fetches the full installer.

  pack web --setup SETUP.exe --version VERSION --latest URL (--size N | --full-file FILE)
           --out OUT.exe [options]

  --latest URL      the first latest.json address (https://)
  --mirror URL      further latest.json addresses (repeatable, in order)
  --size N          the size of the full installer in bytes
  --full-file FILE  or the full installer itself, to take its size
  --from FOLDER     optional: list the product's files (no data) so that the setup page
                    can show the size of each step
  and --setup, --out, --version, --product as for "pack full".
)";
}  // namespace

int make_web(const Args& args) {
  auto options = Options::parse(args, {"setup", "version", "out", "product", "latest", "size", "full-file", "from"},
                                {"mirror"}, {"help"});
  if (!options) return report_usage(options.error());
  if (options->has("help")) return help(kHelp);
  if (!options->positional().empty()) return report_usage(usage("unexpected " + options->positional().front()));
  auto setup = options->required("setup");
  auto out = options->required("out");
  auto latest = options->required("latest");
  auto index = index_from(*options);
  auto size = size_from(*options, "size", "full-file");
  // None of the five results is dereferenced before this check.
  if (const Error* e = first_error(setup, out, latest, index, size)) return report_usage(*e);

  Web web{*latest, options->all("mirror"), *size};
  if (Status s = check_url("latest", web.latest); !s) return report_usage(s.error());
  for (const std::string& m : web.mirrors) {
    if (Status s = check_url("mirror", m); !s) return report_usage(s.error());
  }
  // The index takes a copy, so web can still supply the address for the last line of output.
  index->web = web;
  if (auto from = options->get("from")) {
    auto files = list_product_files(path_from_text(*from));
    if (!files) return report(files.error());
    // Path and size are filled in and the third field stays empty, because no stored data belongs
    // to these entries.
    for (const ProductFile& f : *files) index->files.push_back(Entry{f.path, f.size, std::nullopt});
  }
  // No sources and no compression are passed, even when the index lists files.
  if (Status s = write_installer(path_from_text(*setup), *index, {}, std::nullopt, path_from_text(*out)); !s) {
    return report(s.error());
  }
  std::printf("web setup %s: version %s, latest %s\n", out->c_str(), index->version.c_str(), web.latest.c_str());
  return 0;
}

}  // namespace qor::pack
