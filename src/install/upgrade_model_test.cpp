// Model-based upgrades: seeded sequences of releases are installed one over the other with the
// install's own transaction (staging, swap, stale files, letter case, settle), full or lean, and
// after every step the folder must hold exactly that release and its uninstaller. Natively each
// step may also be ended at a random point of the transaction, as by a power cut, after which
// the next settle must leave exactly the previous or the new release. A failing sequence prints
// its seed and a shrunk reproduction.
//
// QOR_MODEL_SEQUENCES and QOR_MODEL_SEED run more sequences, or others, than the fixed set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "common/file.h"
#include "common/name_on_disk.h"
#include "common/product.h"
#include "common/text.h"
#include "install/fault_point.h"
#include "install/install_plan.h"
#include "install/journal.h"
#include "install/letter_case.h"
#include "install/presence.h"
#include "install/release_model.h"
#include "payload/payload.h"
#include "tests/support/scratch.h"
#include "uninstall/remove_files.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qor {
namespace {

namespace fs = std::filesystem;
using model::Release;

constexpr std::string_view kUninstallerImage = "MZ the setup's image";

// Every file with its bytes, and every folder as "/", by "/"-separated path as spelled on disk.
using Tree = std::map<std::string, std::string>;

std::string read_all(const fs::path& path) {
  Result<File> file = File::open_read(path);
  if (!file) return "<unreadable: " + file.error().text + ">";
  Result<uint64_t> size = file->size();
  std::string bytes(size ? static_cast<size_t>(*size) : 0, '\0');
  if (!size || !file->read_exact(bytes.data(), bytes.size())) return "<unreadable>";
  return bytes;
}

void write_all(const fs::path& path, std::string_view bytes) {
  ASSERT_TRUE(create_folders(path.parent_path()));
  Result<File> file = File::create_write(path);
  ASSERT_TRUE(file) << path_text(path) << ": " << file.error().text;
  ASSERT_TRUE(file->write_all(bytes.data(), bytes.size()));
}

// Walked with the setup's own file layer, which takes paths of any length.
void add_tree(const fs::path& root, const std::string& under, Tree& tree) {
  Result<std::vector<FolderEntry>> entries = list_folder(under.empty() ? root : root / path_from_text(under));
  if (!entries) {
    tree[under + "/"] = "<unlisted: " + entries.error().text + ">";
    return;
  }
  for (const FolderEntry& entry : *entries) {
    const std::string rel = (under.empty() ? "" : under + "/") + path_text(entry.name);
    if (entry.is_folder) {
      tree[rel] = "/";
      add_tree(root, rel, tree);
    } else {
      tree[rel] = read_all(root / path_from_text(rel));
    }
  }
}

Tree tree_of(const fs::path& root) {
  Tree tree;
  if (Result<bool> there = has_entry(root); !there || !*there) return tree;
  add_tree(root, "", tree);
  return tree;
}

// The uninstaller that an install of this index leaves: an image, the installed index, a trailer.
std::string uninstaller_of(const Index& installed) {
  std::string json = write_index(installed);
  auto trailer = encode_trailer(Trailer{kUninstallerImage.size(), json.size(), 0, false});
  return std::string(kUninstallerImage) + json + std::string(trailer.begin(), trailer.end());
}

Index installed_index_of(const Release& release, int version) {
  Index index;
  index.version = "1.0." + std::to_string(version);
  index.product = std::string(kProductId);
  for (const auto& [path, bytes] : release) index.files.push_back(Entry{path, bytes.size(), std::nullopt});
  return index;
}

// What the folder must hold after release k: its files, its folders, and its uninstaller.
Tree expected_tree(const Release& release, int version) {
  Tree tree;
  for (const auto& [path, bytes] : release) {
    tree[path] = bytes;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      tree[path.substr(0, slash)] = "/";
    }
  }
  tree["uninstall.exe"] = uninstaller_of(installed_index_of(release, version));
  return tree;
}

// Whether a rename that changes only letter case takes effect here: on Windows it does; Wine 8
// answers success and keeps the old spelling; natively names in other cases are other names.
bool renames_letter_case(const fs::path& scratch) {
  const fs::path probe = scratch / "case-probe";
  if (!create_folders(probe)) return false;
  Result<fs::path> spelled = respell(probe, "CASE-PROBE") ? name_on_disk(scratch / "CASE-PROBE") : fs::path();
  const bool renamed = spelled && *spelled == fs::path("CASE-PROBE");
  (void)remove_empty_folder(scratch / "CASE-PROBE");
  (void)remove_empty_folder(probe);
  return renamed;
}

// The tree with its folders' names lower-cased, for a file system that cannot respell a
// folder: files keep their exact names, which come with their new copies.
Tree with_folders_folded(const Tree& tree) {
  Tree folded;
  for (const auto& [path, bytes] : tree) {
    const size_t last = bytes == "/" ? path.size() : path.rfind('/');
    folded[last == std::string::npos ? path : unicode_lower(path.substr(0, last)) + path.substr(last)] = bytes;
  }
  return folded;
}

std::string difference(const Tree& want, const Tree& got) {
  std::ostringstream out;
  for (const auto& [path, bytes] : want) {
    auto it = got.find(path);
    if (it == got.end())
      out << "  missing " << path << "\n";
    else if (it->second != bytes)
      out << "  other bytes in " << path << " (" << it->second.size() << " bytes)\n";
  }
  for (const auto& [path, bytes] : got) {
    if (!want.contains(path)) out << "  stray " << path << (bytes == "/" ? " (folder)" : "") << "\n";
  }
  return out.str();
}

// How one step is installed: full or lean, and where the process ends, if anywhere.
struct Step {
  bool lean = false;
  int end_at = 0;  // the fault point at which the process ends; 0: never
};

struct Folders {
  fs::path folder, new_set, old_set;
  explicit Folders(const fs::path& f) : folder(f), new_set(f / kStagingFolder), old_set(f / kOldFolder) {}
};

// The portable part of an install, in the install's own order: settle what an earlier run left,
// stage, swap, remove the files the new release drops, respell, settle. A lean step stages only
// the files whose bytes changed and keeps the others in place. True when it committed.
bool install_step(const Folders& at, const Release& previous, const Release& release, int version, bool lean) {
  if (!settle_transaction(at.folder, at.new_set, at.old_set)) return false;
  std::vector<fs::path> names, kept;
  for (const auto& [path, bytes] : release) {
    auto before = previous.find(path);
    if (lean && path != "qor.exe" && before != previous.end() && before->second == bytes) {
      kept.push_back(path_from_text(path));
      continue;
    }
    write_all(at.new_set / path_from_text(path), bytes);
    if (path != "qor.exe") names.push_back(path_from_text(path));
  }
  write_all(at.new_set / L"uninstall.exe", uninstaller_of(installed_index_of(release, version)));
  names.push_back(L"uninstall.exe");
  names.push_back(L"qor.exe");
  const std::vector<fs::path> before = previous_set(read_payload(at.folder / L"uninstall.exe"));

  if (!swap_in(at.folder, at.new_set, at.old_set, names)) {
    (void)settle_transaction(at.folder, at.new_set, at.old_set);
    return false;
  }
  (void)fault_point("committed, stale files not yet removed");
  remove_stale_files(at.folder, stale_files(before, names, kept));
  std::vector<fs::path> installed = names;
  installed.insert(installed.end(), kept.begin(), kept.end());
  match_letter_case(at.folder, respelled_entries(before, installed));
  (void)settle_transaction(at.folder, at.new_set, at.old_set, SettleOptions{.tidy_after_commit = false});
  return true;
}

#if defined(QOR_FAULT_POINTS) && !defined(_WIN32)
constexpr bool kCanEndProcess = true;
// Runs the step in a child that ends at the chosen fault point; true when it got that far.
bool ended_at(int point, const std::function<void()>& step) {
  pid_t child = fork();
  if (child == 0) {
    fault::arm(point, fault::Action::Exit);
    step();
    std::_Exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return false;
  return WEXITSTATUS(status) == 77;
}
#else
constexpr bool kCanEndProcess = false;
bool ended_at(int, const std::function<void()>&) { return false; }
#endif

// Installs the releases one after the other; the failure's text, or none when every step
// ended with exactly its release and the uninstall left nothing.
std::optional<std::string> run_sequence(const std::vector<Release>& releases, const std::vector<Step>& steps) {
  test::Scratch scratch("qor-model");
  const Folders at(scratch.path() / "QOR");
  const bool fold = !renames_letter_case(scratch.path());
  auto seen = [&](const Tree& tree) { return fold ? with_folders_folded(tree) : tree; };
  Release installed;
  int installed_version = 0;
  for (size_t k = 0; k < releases.size(); ++k) {
    const int version = static_cast<int>(k) + 1;
    const Step& step = steps[k % steps.size()];
    const bool lean = step.lean && k > 0;
    if (kCanEndProcess && step.end_at > 0) {
      const bool ended = ended_at(step.end_at, [&] {
        if (!install_step(at, installed, releases[k], version, lean)) std::_Exit(1);
      });
      // The next run's settle alone decides: the previous release or the new one, whole.
      if (!settle_transaction(at.folder, at.new_set, at.old_set)) {
        return "step " + std::to_string(version) + ": the settle after a cut at point " + std::to_string(step.end_at) +
               " failed";
      }
      Tree now = seen(tree_of(at.folder));
      Tree as_before = seen(expected_tree(installed, installed_version));
      Tree as_new = seen(expected_tree(releases[k], version));
      if (installed_version == 0) as_before = {};
      if (now == as_new) {
        installed = releases[k];
        installed_version = version;
        continue;
      }
      if (now != as_before) {
        return "step " + std::to_string(version) + ", process ended at point " + std::to_string(step.end_at) +
               (ended ? "" : " (not reached)") + ": neither release after the settle\n" + difference(as_new, now);
      }
    }
    if (!install_step(at, installed, releases[k], version, lean)) {
      return "step " + std::to_string(version) + (lean ? " (lean)" : " (full)") + ": the swap failed";
    }
    Tree now = seen(tree_of(at.folder));
    Tree want = seen(expected_tree(releases[k], version));
    if (now != want) {
      return "step " + std::to_string(version) + (lean ? " (lean)" : " (full)") + ": not exactly the release\n" +
             difference(want, now);
    }
    installed = releases[k];
    installed_version = version;
  }
  // The uninstall: every listed file and the uninstaller go, and with them every folder.
  std::vector<fs::path> entries = previous_set(read_payload(at.folder / L"uninstall.exe"));
  entries.push_back(L"uninstall.exe");
  if (!remove_listed_files(at.folder, entries).empty()) return std::string("uninstall: a file was not removed");
  if (!tree_of(at.folder).empty()) return "uninstall left:\n" + difference({}, tree_of(at.folder));
  return std::nullopt;
}

uint64_t from_environment(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text) return fallback;
  std::optional<uint64_t> value = parse_decimal_u64(text);
  return value ? *value : fallback;
}

struct Sequence {
  std::vector<Release> releases;
  std::vector<Step> steps;
};

Sequence sequence_of(uint64_t seed, size_t length) {
  model::GeneratorOptions options;
#ifdef _WIN32
  options.case_changes = true;  // the file system ignores letter case, as on Windows
#endif
  model::ReleaseGenerator generator(seed, options);
  std::mt19937_64 rng(seed ^ 0x5eedf00dULL);
  Sequence s;
  s.releases.push_back(generator.first());
  for (size_t k = 1; k < length; ++k) s.releases.push_back(generator.next(s.releases.back()));
  for (size_t k = 0; k < length; ++k) {
    Step step;
    step.lean = rng() % 3 == 0;
    // Points of the settle, the swap (two for each file) and the clean-up: the sweep reaches
    // every stage of the transaction over many sequences.
    if (rng() % 2 == 0) step.end_at = 1 + static_cast<int>(rng() % (2 * s.releases[k].size() + 12));
    s.steps.push_back(step);
  }
  return s;
}

void check_sequences(uint64_t first_seed, uint64_t count, size_t length) {
  size_t steps = 0;
  for (uint64_t seed = first_seed; seed < first_seed + count; ++seed) {
    Sequence s = sequence_of(seed, length);
    std::optional<std::string> failure = run_sequence(s.releases, s.steps);
    steps += s.releases.size();
    if (!failure) continue;
    auto fails = [&](const std::vector<Release>& releases) { return run_sequence(releases, s.steps); };
    std::vector<Release> small = model::shrink(s.releases, fails);
    std::optional<std::string> small_failure = fails(small);
    std::ostringstream steps_text;
    for (size_t k = 0; k < small.size(); ++k) {
      const Step& step = s.steps[k % s.steps.size()];
      steps_text << "  step " << (k + 1) << ": " << (step.lean && k ? "lean" : "full")
                 << (step.end_at ? ", process ended at point " + std::to_string(step.end_at) : "") << "\n";
    }
    FAIL() << "seed " << seed << ", " << length << " releases: " << *failure << "\nshrunk to:\n"
           << model::describe(small) << steps_text.str() << (small_failure ? *small_failure : "");
  }
  std::printf("upgrade model: %llu sequences, %zu steps from seed %llu\n", static_cast<unsigned long long>(count),
              steps, static_cast<unsigned long long>(first_seed));
}

TEST(UpgradeModel, GeneratedReleasesAreWellFormed) {
  model::GeneratorOptions options;
  options.case_changes = true;
  model::ReleaseGenerator generator(7, options);
  Release r = generator.first();
  for (int k = 0; k < 200; ++k) {
    ASSERT_TRUE(model::well_formed(r)) << model::describe({r});
    r = generator.next(r);
  }
  EXPECT_FALSE(model::well_formed({{"qor.exe", ""}, {"a", ""}, {"A", ""}}));
  EXPECT_FALSE(model::well_formed({{"qor.exe", ""}, {"a", ""}, {"A/b", ""}}));
  EXPECT_FALSE(model::well_formed({{"qor.exe", ""}, {"M/a", ""}, {"m/b", ""}}));
  EXPECT_TRUE(model::well_formed({{"qor.exe", ""}, {"M/a", ""}, {"M/b", ""}}));
}

TEST(UpgradeModel, EveryStepEndsWithExactlyItsRelease) {
#ifdef _WIN32
  // Under Wine every file operation goes through the wineserver: fewer, shorter sequences.
  const uint64_t count = from_environment("QOR_MODEL_SEQUENCES", 6);
  const size_t length = 4;
#else
  const uint64_t count = from_environment("QOR_MODEL_SEQUENCES", 150);
  const size_t length = 6;
#endif
  check_sequences(from_environment("QOR_MODEL_SEED", 1), count, length);
}

}  // namespace
}  // namespace qor
