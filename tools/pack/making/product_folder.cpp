#include "tools/pack/making/product_folder.h"

#include <algorithm>

#include "common/text.h"
#include "common/windows_names.h"
#include "payload/install_names.h"
#include "payload/payload.h"
#include "tools/pack/cli.h"

namespace qor::pack {
namespace {

Result<std::string> relative_text(const std::filesystem::path& rel) {
  std::string out;
  for (const auto& part : rel) {
    std::string text = path_text(part);
    if (std::string problem = windows_name_problem(text); !problem.empty()) {
      return usage("cannot pack " + path_text(rel) + ": " + problem);
    }
    out += (out.empty() ? "" : "/") + text;
  }
  if (!safe_relative_path(out)) return usage("cannot pack " + out + ": not a safe relative path");
  if (reserved_in_install_folder(out)) {
    return usage("cannot pack " + out +
                 ": the install keeps that name for itself (its uninstall.exe, its ~setup-new and ~setup-old folders, "
                 "its journal .qor-transaction.json, .qor-folders.json and .qor-committed)");
  }
  return out;
}

}  // namespace

std::string windows_name_problem(const std::string& part) {
  if (std::string problem = name_problem(part); !problem.empty()) return problem;
  // The disk it lands on may hold a long name that this one opens, whatever the release holds.
  if (shaped_like_short_name(part))
    return "the name is shaped like a Windows short (8.3) name and may open another file";
  return "";
}

Result<std::vector<ProductFile>> list_product_files(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return usage(path_text(folder) + " is not a folder");
  std::vector<ProductFile> files;
  std::filesystem::recursive_directory_iterator it(folder, ec), end;
  if (ec) return usage("cannot read " + path_text(folder) + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return usage("cannot read " + path_text(folder) + ": " + ec.message());
    const auto& item = *it;
    std::filesystem::path rel = item.path().lexically_relative(folder);
    if (item.is_symlink(ec)) return usage("cannot pack " + path_text(rel) + ": it is a symbolic link");
    if (item.is_directory(ec)) continue;
    if (!item.is_regular_file(ec)) return usage("cannot pack " + path_text(rel) + ": not a regular file");
    Result<std::string> text = relative_text(rel);
    if (!text) return std::move(text).error();
    uint64_t size = item.file_size(ec);
    if (ec) return usage("cannot read " + path_text(item.path()) + ": " + ec.message());
    files.push_back(ProductFile{*text, item.path(), size});
  }
  if (ec) return usage("cannot read " + path_text(folder) + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const ProductFile& a, const ProductFile& b) { return a.path < b.path; });
  // Windows compares names by its own rules: two such paths would be one file there.
  std::vector<std::string_view> paths;
  for (const ProductFile& f : files) paths.push_back(f.path);
  if (Status distinct = check_distinct_on_windows(paths); !distinct) {
    return usage("cannot pack " + distinct.error().text);
  }
  return files;
}

}  // namespace qor::pack
