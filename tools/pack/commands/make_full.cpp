/*
 * Builds a full installer from a bare setup and all files listed in a product folder. Options are
 * checked together before the folder is touched; then the files become index entries and source
 * paths, and write_installer joins them with the setup. A bad command line gives 2, a failure in
 * the later work gives 1.
 */
#include <cstdio>

#include "common/text.h"
#include "tools/pack/commands/commands.h"
#include "tools/pack/commands/common_options.h"

namespace qor::pack {

namespace {
constexpr char kHelp[] = R"(pack full: a full installer carrying every file of a product folder.

  pack full --setup SETUP.exe --from FOLDER --version VERSION --out OUT.exe [options]

  --setup FILE         the bare setup.exe to append to (it must carry no payload)
  --from FOLDER        the product folder; every file under it is carried
  --version TEXT       the product version the installer stands for
  --out FILE           the installer to write (replaced when it exists)
  --product ID         the product identifier (default ru.verrin.overlay)
  --floats PAT=OFFSET  files matching PAT have a float section from byte OFFSET
                       (repeatable, first match wins; "*" and "?" stay inside a
                       path part, "**" crosses "/"; e.g. --floats 'model/*.bin=64')
  --level N            zstd level, 1 to 22 (default 19)
  --window-log N       zstd window, 2^N bytes, 10 to 27 (default: zstd's for the level)
  --threads N          compression threads (default 2; the output does not depend on it)
  --quiet              no progress line (it is shown only on a terminal anyway)
)";
}  // namespace

int make_full(const Args& args) {
  auto options = Options::parse(args, {"setup", "from", "version", "out", "product", "level", "window-log", "threads"},
                                {"floats"}, {"help", "quiet"});
  if (!options) return report_usage(options.error());
  if (options->has("help")) return help(kHelp);
  // No positional arguments are taken, so a value left without its option name is refused here and
  // not ignored.
  if (!options->positional().empty()) return report_usage(usage("unexpected " + options->positional().front()));
  auto setup = options->required("setup");
  auto from = options->required("from");
  auto out = options->required("out");
  auto index = index_from(*options);
  auto compression = compression_from(*options);
  auto rules = float_rules_from(*options);
  // Everything above was evaluated without stopping; the error told is the first in this argument
  // order, so a missing --setup is named before a bad --level. The dereferences below rely on this
  // test.
  if (const Error* e = first_error(setup, from, out, index, compression, rules)) return report_usage(*e);

  auto files = list_product_files(path_from_text(*from));
  if (!files) return report(files.error());
  // An empty folder is refused before anything is written.
  if (files->empty()) return report(usage(*from + " holds no files"));
  auto entries = entries_for(*files, *rules);
  if (!entries) return report(entries.error());
  index->files = *entries;
  std::vector<std::filesystem::path> sources;
  uint64_t content = 0;
  for (const ProductFile& f : *files) {
    // sources and index->files both follow the order of *files, so entry i describes source i.
    // Sorting or filtering one alone would break that.
    sources.push_back(f.full_path);
    // Adds up the files as they lie in the folder. The closing message prints this sum, not the
    // size of the compressed installer.
    content += f.size;
  }
  // With --quiet the line is still created and passed on; only its sink differs.
  ProgressLine progress(terminal_sink(options->has("quiet")));
  if (Status s =
          write_installer(path_from_text(*setup), *index, sources, *compression, path_from_text(*out), &progress);
      !s) {
    return report(s.error());
  }
  std::printf("full installer %s: version %s, %zu files, %llu bytes\n", out->c_str(), index->version.c_str(),
              files->size(), static_cast<unsigned long long>(content));
  return 0;
}

}  // namespace qor::pack
