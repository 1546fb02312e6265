#include "tools/pack/making/product_folder.h"

#include <algorithm>
#include <map>

#include "common/text.h"
#include "payload/payload.h"
#include "tools/pack/cli.h"

namespace qor::pack {
namespace {

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool is_device_name(const std::string& part) {
  // CON, NUL, COM1 ... name a device on Windows, with any extension after them.
  std::string stem = ascii_lower(part.substr(0, part.find('.')));
  static const char* const kDevices[] = {"con", "prn", "aux", "nul"};
  for (const char* d : kDevices) {
    if (stem == d) return true;
  }
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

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
                 ": the install keeps that name for itself (its uninstall.exe, its ~setup-new and ~setup-old folders)");
  }
  return out;
}

}  // namespace

std::string windows_name_problem(const std::string& part) {
  if (part.find_first_of("<>:\"|?*\\") != std::string::npos) return "its name holds a character Windows refuses";
  for (unsigned char c : part) {
    if (c < 0x20) return "its name holds a control character";
  }
  if (!part.empty() && (part.back() == '.' || part.back() == ' ')) return "Windows drops a final dot or blank";
  if (is_device_name(part)) return "the name is a Windows device name";
  if (valid_utf8(part) != part) return "its name is not valid UTF-8";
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
  // Windows folders ignore letter case: two such paths would be one file there.
  std::map<std::string, std::string> seen;
  for (const ProductFile& f : files) {
    auto [at, fresh] = seen.emplace(unicode_lower(f.path), f.path);
    if (!fresh) return usage("cannot pack both " + at->second + " and " + f.path + ": Windows sees one file");
  }
  return files;
}

}  // namespace qor::pack
