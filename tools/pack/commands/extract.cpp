/*
 * Unpacks a payload into a new or empty folder through unpack_payload. The command line is read
 * first, then the payload, then the installed copy if there are patches, and the target folder
 * last. Progress goes out either as plain report lines or as one terminal line. Usage errors in
 * the options give 2; whatever fails after that gives 1.
 */
#include <cstdio>

#include "common/file.h"
#include "common/text.h"
#include "payload/payload.h"
#include "payload/unpack.h"
#include "tools/pack/commands/commands.h"
#include "tools/pack/commands/common_options.h"
#include "tools/pack/terminal/unpacked_bytes.h"

namespace qor::pack {

namespace {
constexpr char kHelp[] = R"(pack extract: unpacks a payload's files with the setup's own unpacking code.

  pack extract FILE --to FOLDER [--bases INSTALLED] [--progress] [--quiet]

  --to FOLDER   where the files go; it must be empty or missing
  --bases INSTALLED
                the installed copy that a lean update's patches apply to (its
                bases are checked by size and SHA-256 first, as the setup does)
  --progress    print every progress report the setup's page would get
                (instead of the progress line)
  --quiet       no progress line (it is shown only on a terminal anyway)

A lean update gives only the files it carries; one that carries patches needs --bases. On failure the setup's own error and the
message its user would see are printed, and the exit code is 1.
)";

Status check_empty_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // A missing folder is created here, so this check can change the disk.
  if (!std::filesystem::exists(folder, ec)) return create_folders(folder);
  if (!std::filesystem::is_directory(folder, ec)) return usage(path_text(folder) + " is not a folder");
  // is_empty also answers false when the folder cannot be read, so that case is refused as well.
  if (!std::filesystem::is_empty(folder, ec) || ec) return usage(path_text(folder) + " is not empty");
  return success();
}

}  // namespace

int extract(const Args& args) {
  auto options = Options::parse(args, {"to", "bases"}, {}, {"help", "progress", "quiet"});
  if (!options) return report_usage(options.error());
  if (options->has("help")) return help(kHelp);
  if (options->positional().size() != 1) return report_usage(usage("extract takes one file"));
  auto to = options->required("to");
  if (!to) return report_usage(to.error());
  auto file = path_from_text(options->positional()[0]);
  auto folder = path_from_text(*to);

  auto payload = read_payload(file);
  // The error is rebuilt with the file's path in front of its text; kind and os_code are carried
  // over.
  if (!payload)
    return report(Error{payload.error().kind, payload.error().os_code, path_text(file) + ": " + payload.error().text});
  // Two levels of result: the outer one fails when reading fails, the inner one is empty when the
  // file was read but holds no payload.
  if (!payload->has_value()) return report(usage(path_text(file) + " carries no payload"));
  std::filesystem::path bases;
  if (auto given = options->get("bases")) bases = path_from_text(*given);
  // Only a payload with patches needs the installed copy, so --bases is neither required nor
  // checked for others.
  if (!(*payload)->patches().empty()) {
    if (bases.empty()) return report(usage(path_text(file) + " carries patches: name the installed copy with --bases"));
    if (!fits_lean_update(bases, (*payload)->index)) {
      return report(usage(path_text(bases) + " does not hold the files that this update patches and keeps"));
    }
  }
  // Comes after the payload checks, so a refused payload leaves no new folder behind.
  if (Status s = check_empty_folder(folder); !s) return report(s.error());

  ProgressReceiver progress;
  // --progress turns the line off like --quiet does, since both kinds of output would mix on a
  // terminal.
  ProgressLine line(terminal_sink(options->has("quiet") || options->has("progress")));
  UnpackedBytes unpacked(group_sizes((*payload)->index.files));
  if (options->has("progress")) {
    progress = [](std::string_view step, uint64_t done, uint64_t total) {
      // step is a string_view with no promised ending zero, so its length is passed to printf.
      std::printf("%.*s %llu/%llu\n", static_cast<int>(step.size()), step.data(), static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total));
    };
  } else if (line.shown()) {
    line.phase("writing", unpacked.total());
    // The lambda refers to line and unpacked, so both must live until unpack_payload returns. The
    // total is ignored here because line.phase already has the total over all groups.
    progress = [&](std::string_view step, uint64_t done, uint64_t) { line.update(unpacked.report(step, done)); };
  }
  UnpackOutcome outcome = unpack_payload(**payload, folder, progress, bases);
  // The line is cleared before either outcome is printed, so the message does not run into it.
  line.clear();
  if (!outcome.ok()) {
    std::fprintf(stderr, "pack: unpacking failed: %s\nthe setup would say: %s\n", outcome.error->text.c_str(),
                 outcome.message.c_str());
    return 1;
  }
  std::printf("extracted %zu files into %s\n", (*payload)->index.files.size(), path_text(folder).c_str());
  return 0;
}

}  // namespace qor::pack
