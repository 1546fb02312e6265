// Model-based upgrades: seeded sequences of releases are installed one over the other with the
// install's own transaction (staging, swap, stale files, letter case, settle), full, lean, or
// lean with patches (each changed file made in the staging folder from a real zstd patch-from
// frame against an installed file, by the payload layer's own code), and after every step the
// folder must hold exactly that release and its uninstaller. Natively each step may also be
// ended at a random point of the transaction, as by a power cut, after which the next settle
// must leave exactly the previous or the new release. A failing sequence prints its seed and a
// shrunk reproduction.
//
// QOR_MODEL_SEQUENCES and QOR_MODEL_SEED run more sequences, or others, than the fixed set.
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "common/crypto/sha256.h"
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
#include "payload/apply_patch.h"
#include "payload/buffered_writer.h"
#include "payload/payload.h"
#include "payload/sha256.h"
#include "payload/unpack.h"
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

// How one step is installed: a full installer writes every file into the staging folder; a
// lean update keeps the files whose bytes did not change; a patched one also makes the changed
// files from patches against installed files.
enum class Kind { Full, Lean, Patched };

const char* kind_name(Kind kind) {
  return kind == Kind::Full ? "full" : kind == Kind::Lean ? "lean" : "lean with patches";
}

struct Step {
  Kind kind = Kind::Full;
  int end_at = 0;  // the fault point at which the process ends; 0: never
  // Before this step, the user moves a folder of the installed copy elsewhere and links it
  // back (links_elsewhere); the step then runs to its end.
  bool link_folder = false;
};

struct Folders {
  fs::path folder, new_set, old_set;
  fs::path patches;  // the patch frames of a step, one after the other, as at the end of a payload
  explicit Folders(const fs::path& f)
      : folder(f), new_set(f / kStagingFolder), old_set(f / kOldFolder), patches(f.parent_path() / "patches.zst") {}
};

// What the patched steps of a run staged: files made from patches, those whose base was another
// file, and those whose patch came out smaller than the file (an edit, not new bytes).
struct PatchCount {
  size_t files = 0, other_base = 0, smaller = 0;
};

// A stable choice that does not depend on the order of the run (a shrunk sequence makes the
// same choice for the same file).
uint64_t mix(std::string_view text, int version) {
  uint64_t h = 1469598103934665603ULL ^ static_cast<uint64_t>(version);
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
  return h ^ (h >> 29);
}

// The base that a patched step uses for `path`: its previous copy at the same path, now and then
// another file of the previous release (a base may be any installed file); none for a new file
// that draws no other base.
const std::string* base_for(const std::string& path, const Release& previous, int version) {
  const uint64_t roll = mix(path, version);
  auto same = previous.find(path);
  const bool other = same == previous.end() ? roll % 3 == 0 : roll % 8 == 0;
  if (!other) return same == previous.end() ? nullptr : &same->first;
  auto pick = std::next(previous.begin(), static_cast<std::ptrdiff_t>((roll >> 8) % previous.size()));
  return &pick->first;
}

struct FreeCCtx {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// A zstd patch-from frame that turns `base` into `now`: the base as the prefix, a window that
// covers both, a checksum and the content size, as the pack tool makes them.
std::string make_patch(std::string_view base, std::string_view now, int level) {
  std::unique_ptr<ZSTD_CCtx, FreeCCtx> cctx(ZSTD_createCCtx());
  const uint64_t reach = std::max<uint64_t>(base.size() + now.size(), 1);
  const int window_log = std::clamp(static_cast<int>(std::bit_width(reach - 1)), 10, 27);
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level)));
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, window_log)));
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1)));
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 1)));
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_refPrefix(cctx.get(), base.data(), base.size())));
  std::string frame(ZSTD_compressBound(now.size()), '\0');
  const size_t n = ZSTD_compress2(cctx.get(), frame.data(), frame.size(), now.data(), now.size());
  EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
  frame.resize(ZSTD_isError(n) ? 0 : n);
  return frame;
}

std::string sha256_hex(std::string_view bytes) {
  crypto::Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  const crypto::Sha256::Digest sum = digest.finish();
  return lower_hex(sum.data(), sum.size());
}

// The patch frames of a patched step, written to one file at their offsets before the staging.
struct Patch {
  Patched patched;
  uint64_t offset = 0;
};

std::map<std::string, Patch> write_patches(const Folders& at, const Release& previous, const Release& release,
                                           const std::vector<std::string>& staged, int version, PatchCount* count) {
  std::map<std::string, Patch> patches;
  std::string frames;
  for (const std::string& path : staged) {
    const std::string* base = base_for(path, previous, version);
    if (!base) continue;
    const std::string& old = previous.at(*base);
    const std::string& now = release.at(path);
    const std::string frame = make_patch(old, now, 1 + static_cast<int>(mix(path, version) % 3));
    patches[path] =
        Patch{Patched{path, sha256_hex(now), Kept{*base, old.size(), sha256_hex(old)}, frame.size()}, frames.size()};
    frames += frame;
    if (count) {
      ++count->files;
      count->other_base += *base != path;
      count->smaller += frame.size() < now.size();
    }
  }
  write_all(at.patches, frames);
  return patches;
}

// Makes the staged copy of a patched file as the unpack does: the base read from the install
// folder and checked, the frame decoded against it in small pieces.
void apply_into(const Folders& at, const std::string& path, const Patch& patch, uint64_t size) {
  Result<std::vector<unsigned char>> base = read_base(at.folder, patch.patched.base);
  ASSERT_TRUE(base) << path << ": base " << patch.patched.base.path << ": " << base.error().text;
  const fs::path target = at.new_set / path_from_text(path);
  ASSERT_TRUE(create_folders(target.parent_path()));
  Result<File> file = File::create_write(target);
  ASSERT_TRUE(file) << path_text(target) << ": " << file.error().text;
  std::vector<unsigned char> buffer(4096), piece(1024);
  BufferedWriter writer(buffer, *file);
  Status s = apply_patch(at.patches, patch.offset, patch.patched, size, std::move(*base), piece, writer, {});
  ASSERT_TRUE(s) << path << ": " << s.error().text;
  ASSERT_TRUE(writer.drain());
}

// The portable part of an install, in the install's own order: settle what an earlier run left,
// stage, swap, remove the files the new release drops, respell, settle. A lean step stages only
// the files whose bytes changed and keeps the others in place; a patched one makes them from
// patches where it has a base. A fault point follows each staged file, so that a cut may fall
// in the staging too. True when it committed.
bool install_step(const Folders& at, const Release& previous, const Release& release, int version, Kind kind,
                  PatchCount* count = nullptr) {
  if (!settle_transaction(at.folder, at.new_set, at.old_set)) return false;
  std::vector<fs::path> names, kept;
  std::vector<Kept> kept_entries;
  std::vector<std::string> staged;
  for (const auto& [path, bytes] : release) {
    auto before = previous.find(path);
    if (kind != Kind::Full && path != "qor.exe" && before != previous.end() && before->second == bytes) {
      kept.push_back(path_from_text(path));
      kept_entries.push_back(Kept{path, bytes.size(), sha256_hex(bytes)});
      continue;
    }
    staged.push_back(path);
    if (path != "qor.exe") names.push_back(path_from_text(path));
  }
  if (kind != Kind::Full && !holds_kept_files(at.folder, kept_entries)) {
    // The update flow takes the full installer when the copy does not fit the lean update.
    return install_step(at, previous, release, version, Kind::Full, count);
  }
  std::map<std::string, Patch> patches;
  if (kind == Kind::Patched && !previous.empty())
    patches = write_patches(at, previous, release, staged, version, count);
  for (const std::string& path : staged) {
    auto patch = patches.find(path);
    if (patch == patches.end()) {
      write_all(at.new_set / path_from_text(path), release.at(path));
    } else {
      apply_into(at, path, patch->second, release.at(path).size());
    }
    if (::testing::Test::HasFatalFailure()) return false;
    (void)fault_point("staged", path_from_text(path));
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
  std::vector<fs::path> installed = names;
  installed.insert(installed.end(), kept.begin(), kept.end());
  remove_stale_files(at.folder, stale_files(before, names, kept), installed);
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

// The user's links: a folder of the installed copy moved elsewhere (beside the install folder,
// outside it) and linked back, with a file of the user's added there. Each remembers what
// lies behind it, which no install, stale-file removal or uninstall may change.
struct UserLink {
  fs::path elsewhere;
  Tree behind;
};

// Links a folder of the installed release elsewhere, chosen by the release's own content; none
// when the release has no folder or links cannot be made here.
std::optional<UserLink> link_a_folder_elsewhere(const fs::path& folder, const Release& installed, int version) {
#ifdef _WIN32
  // Wine renames and deletes what a Unix link points at, never the link, and makes no Windows
  // link: the class runs natively (tests/e2e/links_test.py shows Wine's side).
  (void)folder, (void)installed, (void)version;
  return std::nullopt;
#else
  std::vector<std::string> folders;
  for (const auto& [path, bytes] : installed) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      folders.push_back(path.substr(0, slash));
    }
  }
  if (folders.empty()) return std::nullopt;
  const std::string chosen = folders[mix(folders.front() + folders.back(), version) % folders.size()];
  UserLink link{folder.parent_path() / ("elsewhere-" + std::to_string(version)), {}};
  std::error_code ec;
  fs::rename(folder / path_from_text(chosen), link.elsewhere, ec);
  if (ec) return std::nullopt;
  write_all(link.elsewhere / "user's own.txt", "not the product's");
  fs::create_directory_symlink(link.elsewhere, folder / path_from_text(chosen), ec);
  if (ec) return std::nullopt;
  link.behind = tree_of(link.elsewhere);
  return link;
#endif
}

// The first user link whose target changed, described; none when all are as they were.
std::optional<std::string> changed_behind(const std::vector<UserLink>& links) {
  for (const UserLink& link : links) {
    Tree now = tree_of(link.elsewhere);
    if (now != link.behind) {
      return "behind the link to " + path_text(link.elsewhere) + ":\n" + difference(link.behind, now);
    }
  }
  return std::nullopt;
}

// Installs the releases one after the other; the failure's text, or none when every step
// ended with exactly its release and the uninstall left nothing.
std::optional<std::string> run_sequence(const std::vector<Release>& releases, const std::vector<Step>& steps,
                                        PatchCount* count = nullptr) {
  test::Scratch scratch("qor-model");
  const Folders at(scratch.path() / "QOR");
  const bool fold = !renames_letter_case(scratch.path());
  auto seen = [&](const Tree& tree) { return fold ? with_folders_folded(tree) : tree; };
  Release installed;
  int installed_version = 0;
  std::vector<UserLink> links;
  for (size_t k = 0; k < releases.size(); ++k) {
    const int version = static_cast<int>(k) + 1;
    const Step& step = steps[k % steps.size()];
    const Kind kind = k > 0 ? step.kind : Kind::Full;
    if (k > 0 && step.link_folder) {
      if (std::optional<UserLink> link = link_a_folder_elsewhere(at.folder, installed, version)) {
        links.push_back(std::move(*link));
      }
    }
    if (kCanEndProcess && step.end_at > 0 && !step.link_folder) {
      const bool ended = ended_at(step.end_at, [&] {
        if (!install_step(at, installed, releases[k], version, kind)) std::_Exit(1);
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
    if (!install_step(at, installed, releases[k], version, kind, count)) {
      return "step " + std::to_string(version) + " (" + kind_name(kind) +
             "): " + (::testing::Test::HasFatalFailure() ? "the staging failed" : "the swap failed");
    }
    Tree now = seen(tree_of(at.folder));
    Tree want = seen(expected_tree(releases[k], version));
    if (now != want) {
      return "step " + std::to_string(version) + " (" + kind_name(kind) + "): not exactly the release\n" +
             difference(want, now);
    }
    if (std::optional<std::string> changed = changed_behind(links)) {
      return "step " + std::to_string(version) + " (" + kind_name(kind) + "): " + *changed;
    }
    installed = releases[k];
    installed_version = version;
  }
  // The uninstall: every listed file and the uninstaller go, and with them every folder.
  std::vector<fs::path> entries = previous_set(read_payload(at.folder / L"uninstall.exe"));
  entries.push_back(L"uninstall.exe");
  if (!remove_listed_files(at.folder, entries).empty()) return std::string("uninstall: a file was not removed");
  if (!tree_of(at.folder).empty()) return "uninstall left:\n" + difference({}, tree_of(at.folder));
  if (std::optional<std::string> changed = changed_behind(links)) return "uninstall: " + *changed;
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
    const uint64_t roll = rng() % 3;
    step.kind = roll == 0 ? Kind::Lean : roll == 1 ? Kind::Patched : Kind::Full;
    // Points of the settle, the staging (one for each file), the swap (two for each file) and
    // the clean-up: the sweep reaches every stage of the transaction over many sequences.
    if (rng() % 2 == 0) step.end_at = 1 + static_cast<int>(rng() % (3 * s.releases[k].size() + 12));
    s.steps.push_back(step);
  }
  // Links of the user's, drawn apart so that the other choices of a seed stay as they were.
  std::mt19937_64 link_rng(seed ^ 0x11a4edULL);
  for (Step& step : s.steps) step.link_folder = link_rng() % 4 == 0;
  return s;
}

PatchCount check_sequences(uint64_t first_seed, uint64_t count, size_t length) {
  size_t steps = 0;
  PatchCount patched;
  for (uint64_t seed = first_seed; seed < first_seed + count; ++seed) {
    Sequence s = sequence_of(seed, length);
    std::optional<std::string> failure = run_sequence(s.releases, s.steps, &patched);
    steps += s.releases.size();
    if (!failure) continue;
    auto fails = [&](const std::vector<Release>& releases) { return run_sequence(releases, s.steps); };
    std::vector<Release> small = model::shrink(s.releases, fails);
    std::optional<std::string> small_failure = fails(small);
    std::ostringstream steps_text;
    for (size_t k = 0; k < small.size(); ++k) {
      const Step& step = s.steps[k % s.steps.size()];
      steps_text << "  step " << (k + 1) << ": " << kind_name(k ? step.kind : Kind::Full)
                 << (k && step.link_folder ? ", a folder linked elsewhere before it" : "")
                 << (step.end_at && !(k && step.link_folder) ? ", process ended at point " + std::to_string(step.end_at)
                                                             : "")
                 << "\n";
    }
    ADD_FAILURE() << "seed " << seed << ", " << length << " releases: " << *failure << "\nshrunk to:\n"
                  << model::describe(small) << steps_text.str() << (small_failure ? *small_failure : "");
    return patched;
  }
  std::printf(
      "upgrade model: %llu sequences, %zu steps from seed %llu; %zu files staged from patches (%zu against another "
      "file, %zu patches smaller than their file)\n",
      static_cast<unsigned long long>(count), steps, static_cast<unsigned long long>(first_seed), patched.files,
      patched.other_base, patched.smaller);
  return patched;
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

// The reader's index check and the model agree: every release the generator makes is taken, and
// the same release with any one name that a Windows folder cannot hold apart, cannot hold as
// written or that the setup keeps for itself is refused, whichever of its files it touches.
TEST(UpgradeModel, TheReaderTakesEveryReleaseAndRefusesEveryNameFault) {
  model::GeneratorOptions options;
  options.case_changes = true;
  for (uint64_t seed = from_environment("QOR_MODEL_SEED", 1); seed < from_environment("QOR_MODEL_SEED", 1) + 20;
       ++seed) {
    model::ReleaseGenerator generator(seed, options);
    Release r = generator.first();
    for (int k = 0; k < 10; ++k, r = generator.next(r)) {
      Index taken = installed_index_of(r, k);
      Status accepted = check_index(taken);
      ASSERT_TRUE(accepted) << accepted.error().text << "\n" << model::describe({r});
      for (model::NameFault fault : model::kNameFaults) {
        Index hostile = taken;
        hostile.files.clear();
        for (const std::string& path : model::with_name_fault(r, fault, seed * 131 + k)) {
          hostile.files.push_back(Entry{path, 1, std::nullopt});
        }
        Status refused = check_index(hostile);
        EXPECT_FALSE(refused) << model::fault_name(fault) << "\n" << model::describe({r});
        if (!refused) {
          EXPECT_EQ(refused.error().kind, ErrorKind::InvalidData);
        }
      }
    }
  }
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
  const PatchCount patched = check_sequences(from_environment("QOR_MODEL_SEED", 1), count, length);
  if (::testing::Test::HasFailure()) return;
  // The generator edits files, so patched steps carry real patches, and some against other files.
  EXPECT_GT(patched.smaller, 0u);
  EXPECT_GT(patched.other_base, 0u);
}

}  // namespace
}  // namespace qor
