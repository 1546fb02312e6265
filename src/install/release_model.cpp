/*
 * Builds random sequences of releases from a seed, plants a naming fault in a release's paths, and
 * cuts a failing sequence down. A caller takes first() and hands each release to next(), which
 * drops, edits, renames and adds files. Draws in the generator come from the shared rng_, so
 * adding, removing or reordering one changes what follows for a given seed. counter_ runs on
 * across releases, which keeps the results of name() apart. well_formed is the gate: add_files and
 * respell try their change on a copy and keep it only when it passes.
 */
#include "install/release_model.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "common/path.h"
#include "common/text.h"
#include "common/windows_names.h"

namespace qor::model {
namespace {

// Names as makers write them: plain, Cyrillic, with blanks, dots and digits.
// Some in scripts whose letter case only the volume's upper-case table knows.
const char* const kNames[] = {"a",      "b.bin",      "Models", "data",     "plugins",
                              "base",   "ReadMe.txt", "x1.dll", "модели",   "Данные.bin",
                              "файл",   "with space", "v.1.2",  "ÄÖÜ.txt",  "long-name-of-a-folder-that-keeps-going",
                              "σχέδιο", "ǆungla",     "ⓜodel",  "ｗｉｄｅ", "բառ",
                              "ⴀⴁ.txt"};

// Splits at each "/" and keeps empty parts; a path without a slash comes back as its one part.
std::vector<std::string> parts_of(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    parts.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The folders of a release, each with the files below it.
std::map<std::string, std::vector<std::string>> folders_of(const Release& release) {
  std::map<std::string, std::vector<std::string>> folders;
  for (const auto& [path, bytes] : release) {
    // Each slash ends one folder, so a file is listed under every folder above it, not just the
    // nearest: "a/b/c.bin" goes under "a" and under "a/b". turn_folder_into_file relies on this to
    // clear a whole subtree.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      folders[path.substr(0, slash)].push_back(path);
    }
  }
  return folders;
}

// Windows' key of a path: the key of every part (windows_names.h).
std::string key(const std::string& path) { return path_key(path_from_text(path)); }

}  // namespace

ReleaseGenerator::ReleaseGenerator(uint64_t seed, GeneratorOptions options) : rng_(seed), options_(options) {}

bool ReleaseGenerator::chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

// Gives 0 to n - 1. Zero is handled apart because n - 1 would wrap to the largest size_t; callers
// that index with the result still have to rule out an empty container themselves.
size_t ReleaseGenerator::below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

std::string ReleaseGenerator::name() {
  std::string n = kNames[below(std::size(kNames))];
  // A counter keeps names apart; sometimes a very long name takes a path past 260 characters.
  // (a part stays within the 255 characters that NTFS and Linux allow).
  if (chance(0.05)) return "long" + std::string(180 + below(60), 'L') + std::to_string(++counter_);
  return n + "-" + std::to_string(++counter_);
}

std::string ReleaseGenerator::bytes() {
  if (chance(0.15)) return {};  // empty files
  std::string b(1 + below(chance(0.1) ? 70000 : 300), '\0');
  for (char& c : b) c = static_cast<char>(below(256));
  return b;
}

// The old bytes with a few bytes changed, inserted or removed, as a rebuilt file differs from
// its last release: what a patch against the installed copy is made for. Never the same bytes.
std::string ReleaseGenerator::edit(const std::string& old) {
  std::string b = old;
  for (size_t i = 0, n = 1 + below(4); i < n; ++i) {
    // The position may equal the size: an insertion then appends, while a change or removal there
    // does nothing. This also lets an empty file through, where only an insertion has an effect
    // inside the loop.
    const size_t at = below(b.size() + 1);
    const size_t length = 1 + below(8);
    switch (below(3)) {
      case 0:  // changed
        for (size_t j = at; j < std::min(b.size(), at + length); ++j) b[j] = static_cast<char>(below(256));
        break;
      case 1:  // inserted
        for (size_t j = 0; j < length; ++j)
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(below(256)));
        break;
      default:  // removed
        b.erase(std::min(at, b.size()), length);
        break;
    }
  }
  // Edits can miss, write the byte that was there already or undo each other; one more byte makes
  // the length differ, so the result cannot equal old.
  if (b == old) b.push_back(static_cast<char>(below(256)));
  return b;
}

std::string ReleaseGenerator::fresh_path(const std::string& under) {
  std::string path = under;
  // The loop runs depth + 1 times, so one to four new names are added below under, the last of
  // them being the file.
  const size_t depth = below(4);
  for (size_t i = 0; i <= depth; ++i) path += (path.empty() ? "" : "/") + name();
  return path;
}

void ReleaseGenerator::add_files(Release& release, size_t count) {
  // Taken once before the loop, so folders made by this call are not picked as parents. In first()
  // the release holds only qor.exe at this point, the map is empty, and each path starts at the
  // top.
  auto folders = folders_of(release);
  for (size_t i = 0; i < count; ++i) {
    std::string under;
    if (!folders.empty() && chance(0.6)) under = std::next(folders.begin(), below(folders.size()))->first;
    Release candidate = release;
    candidate[fresh_path(under)] = bytes();
    // A candidate that fails is dropped without another try, so fewer than count files may be
    // added.
    if (well_formed(candidate)) release = std::move(candidate);
  }
}

void ReleaseGenerator::turn_file_into_folder(Release& release) {
  std::vector<std::string> files;
  for (const auto& [path, b] : release) {
    if (path != "qor.exe") files.push_back(path);
  }
  if (files.empty()) return;
  std::string file = files[below(files.size())];
  // The file has to go before paths below it are added, or its name would be both a file and a
  // folder.
  release.erase(file);
  release[file + "/" + name()] = bytes();
  if (chance(0.5)) release[file + "/" + name() + "/" + name()] = bytes();
}

void ReleaseGenerator::turn_folder_into_file(Release& release) {
  auto folders = folders_of(release);
  if (folders.empty()) return;
  auto chosen = std::next(folders.begin(), below(folders.size()));
  // The list holds files at any depth below the folder, and all must be gone before its name
  // becomes a file. It belongs to the separate folders map, so erasing from release does not
  // disturb the loop.
  for (const std::string& path : chosen->second) release.erase(path);
  release[chosen->first] = bytes();
}

// The volume's lower-case letter for an upper-case one (the table maps back), or the unit itself.
char16_t lower_unit(char16_t unit) {
  static const std::map<char16_t, char16_t> lower = [] {
    std::map<char16_t, char16_t> out;
    // The counter is wider than char16_t, which would wrap after 0xFFFF and never end the loop.
    // Where several units share one upper-case unit, emplace keeps the lowest of them.
    for (uint32_t u = 0; u < 0x10000; ++u) {
      const char16_t up = upcase_unit(static_cast<char16_t>(u));
      if (up != u) out.emplace(up, static_cast<char16_t>(u));
    }
    return out;
  }();
  auto it = lower.find(unit);
  return it == lower.end() ? unit : it->second;
}

// The same files under names spelled in another letter case, through the whole table.
void ReleaseGenerator::respell(Release& release) {
  auto folders = folders_of(release);
  auto flip = [&](const std::string& text) {
    std::u16string wide = utf8_to_utf16(text);
    for (char16_t& c : wide) {
      // A unit with an upper-case form is raised; any other is lowered, and lower_unit returns
      // digits and the like as they are.
      if (chance(0.5)) c = upcase_unit(c) != c ? upcase_unit(c) : lower_unit(c);
    }
    return utf16_to_utf8(wide);
  };
  Release respelled;
  const bool folder = !folders.empty() && chance(0.5);
  // Needs a release with at least one file, since the chosen iterator is dereferenced; next() puts
  // qor.exe in before it calls this.
  const std::string from = folder ? std::next(folders.begin(), below(folders.size()))->first
                                  : std::next(release.begin(), below(release.size()))->first;
  if (from == "qor.exe") return;
  const std::string to = flip(from);
  for (auto& [path, b] : release) {
    // The slash in the comparison keeps neighbours out: "data-1" must match "data-1/x" but not
    // "data-10/x".
    bool inside = path == from || path.rfind(from + "/", 0) == 0;
    respelled[inside ? to + path.substr(from.size()) : path] = inside && chance(0.5) ? bytes() : b;
  }
  // Flipping "a-1/b-2" may respell "a-1" as well, while "a-1/c-3" lies outside the choice and
  // keeps the old spelling. That would give one folder two spellings, so the whole change is
  // dropped.
  if (well_formed(respelled)) release = std::move(respelled);
}

Release ReleaseGenerator::first() {
  Release release;
  release["qor.exe"] = "MZ the product, first of its name";
  add_files(release, 3 + below(12));
  if (chance(0.2)) {
    // Hundreds of files in one folder.
    std::string crowded = name();
    for (size_t i = 0, n = 150 + below(150); i < n; ++i) release[crowded + "/f" + std::to_string(i)] = bytes();
  }
  return release;
}

Release ReleaseGenerator::next(const Release& previous) {
  Release release;
  for (const auto& [path, b] : previous) {
    if (path != "qor.exe" && chance(0.15)) continue;  // dropped
    // Changed (rebuilt with a few bytes edited, or new bytes altogether) or kept.
    release[path] = !chance(0.25) ? b : chance(0.6) ? edit(b) : bytes();
  }
  // at() throws when previous has no qor.exe, so only releases that hold one may be passed in.
  const std::string& exe = previous.at("qor.exe");
  release["qor.exe"] = chance(0.5) ? exe : chance(0.5) ? edit(exe) : "MZ the product " + std::to_string(++counter_);
  if (chance(0.35)) turn_file_into_folder(release);
  if (chance(0.25)) turn_folder_into_file(release);
  if (options_.case_changes && chance(0.5)) respell(release);
  add_files(release, below(8));
  if (!well_formed(release)) return previous;  // never happens; a generator fault shows as no change
  return release;
}

const char* fault_name(NameFault fault) {
  switch (fault) {
    case NameFault::OwnName:
      return "the setup's own name";
    case NameFault::SamePathTwice:
      return "one path twice";
    case NameFault::CaseTwin:
      return "a twin in other letter case";
    case NameFault::FinalDot:
      return "a final dot";
    case NameFault::FinalBlank:
      return "a final blank";
    case NameFault::DeviceName:
      return "a device name";
    case NameFault::ShortName:
      return "a short name beside its long name";
    case NameFault::FileAndFolder:
      return "a file where a folder is needed";
  }
  return "?";
}

std::vector<std::string> with_name_fault(const Release& release, NameFault fault, uint64_t seed) {
  std::mt19937_64 rng(seed);
  // Uses the remainder instead of a standard distribution, whose results for one seed differ
  // between library implementations.
  auto below = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  std::vector<std::string> paths;
  for (const auto& [path, b] : release) paths.push_back(path);
  std::vector<std::string> others;
  for (const std::string& path : paths) {
    if (path != "qor.exe") others.push_back(path);
  }
  const std::string target = others.empty() ? std::string("qor.exe") : others[below(others.size())];
  // Keeps its final slash, so a name can be appended directly: "a/b/c.bin" gives "a/b/", and a
  // file at the top gives an empty string.
  const std::string folder = target.find('/') == std::string::npos ? "" : target.substr(0, target.rfind('/') + 1);
  switch (fault) {
    case NameFault::OwnName: {
      static const char* const kOwn[] = {"uninstall.exe",         "~setup-new",          "~setup-old",
                                         ".qor-transaction.json", ".qor-folders.json",   ".qor-committed",
                                         ".qor-folders.tmp",      ".qor-transaction.tmp"};
      std::string name = kOwn[below(std::size(kOwn))];
      for (char& c : name) {
        if (c >= 'a' && c <= 'z' && rng() % 2) c = static_cast<char>(c - 'a' + 'A');
      }
      // The reserved name is used either as a file or as a folder holding one, so a check has to
      // look at the first part of a path too.
      paths.push_back(rng() % 2 ? name : name + "/inside.bin");
      break;
    }
    case NameFault::SamePathTwice:
      paths.push_back(target);
      break;
    case NameFault::CaseTwin: {
      std::u16string wide = utf8_to_utf16(target);
      for (char16_t& c : wide) c = upcase_unit(c) != c ? upcase_unit(c) : lower_unit(c);
      // A target without any letter that has two cases comes back unchanged and would be the same
      // path twice; the twin is then made from qor.exe.
      paths.push_back(utf16_to_utf8(wide) == target ? "QOR.EXE" : utf16_to_utf8(wide));
      break;
    }
    case NameFault::FinalDot:
      // The paths come from map keys, so exactly one element matches. The file is renamed, not
      // joined by a second one, which leaves the dot as the only fault.
      std::replace(paths.begin(), paths.end(), target, target + ".");
      break;
    case NameFault::FinalBlank:
      std::replace(paths.begin(), paths.end(), target, target + " ");
      break;
    case NameFault::DeviceName: {
      static const char* const kDevices[] = {"CON", "aux.txt", "Com1", "nul .txt", "LPT9.log", "conout$"};
      paths.push_back(folder + kDevices[below(std::size(kDevices))]);
      break;
    }
    case NameFault::ShortName:
      paths.push_back(folder + "longfilename.txt");
      paths.push_back(folder + "LONGFI~1.TXT");
      break;
    case NameFault::FileAndFolder:
      paths.push_back(target + "/inside.bin");
      break;
  }
  return paths;
}

bool well_formed(const Release& release) {
  std::set<std::string> files;
  for (const auto& [path, b] : release) {
    if (!files.insert(key(path)).second) return false;
  }
  for (const auto& [path, b] : release) {
    std::vector<std::string> parts = parts_of(path);
    std::string prefix;
    // Stops before the last part, because the full path is itself in files and would match. For
    // "a/b/c" the prefixes looked up are "a" and "a/b".
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      prefix += (i ? "/" : "") + parts[i];
      if (files.contains(key(prefix))) return false;
    }
  }
  // One spelling per folder: "Models/a" and "models/b" would be one folder on Windows.
  std::map<std::string, std::string> spelled;
  // folders_of keys by exact spelling, so "Models" and "models" arrive as two entries with one
  // key, and the second finds the first already stored.
  for (const auto& [folder, paths] : folders_of(release)) {
    auto [at, inserted] = spelled.emplace(key(folder), folder);
    if (!inserted && at->second != folder) return false;
  }
  return !release.empty() && release.contains("qor.exe");
}

std::string describe(const std::vector<Release>& releases) {
  std::ostringstream out;
  for (size_t k = 0; k < releases.size(); ++k) {
    out << "release " << (k + 1) << ":\n";
    for (const auto& [path, b] : releases[k]) out << "  " << path << " (" << b.size() << " bytes)\n";
  }
  return out.str();
}

std::vector<Release> shrink(std::vector<Release> releases,
                            const std::function<std::optional<std::string>(const std::vector<Release>&)>& fails) {
  // Passes repeat until one removes nothing, since losing a file can make a whole release
  // removable that was needed before. fails runs for each attempt and should answer the same for
  // the same input.
  for (bool smaller = true; smaller;) {
    smaller = false;
    for (size_t k = 0; k < releases.size() && releases.size() > 1; ++k) {
      std::vector<Release> fewer = releases;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(k));
      if (fails(fewer)) {
        releases = std::move(fewer);
        smaller = true;
        // At k = 0 this wraps, which is defined for size_t, and the loop's ++k brings it back to
        // 0, so the release that moved into the gap is tried next.
        --k;
      }
    }
    for (size_t k = 0; k < releases.size(); ++k) {
      // The paths are copied first because releases is replaced inside the loop, which would
      // invalidate iterators into its maps.
      std::vector<std::string> paths;
      for (const auto& [path, b] : releases[k]) paths.push_back(path);
      for (const std::string& path : paths) {
        // well_formed refuses a release without qor.exe; dropping any other file cannot make a
        // well-formed release fail it.
        if (path == "qor.exe") continue;
        std::vector<Release> fewer = releases;
        fewer[k].erase(path);
        if (fails(fewer)) {
          releases = std::move(fewer);
          smaller = true;
        }
      }
    }
  }
  return releases;
}

}  // namespace qor::model
