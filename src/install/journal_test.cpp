#include "install/journal.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "common/text.h"
#include "install/fault_point.h"
#include "tests/support/scratch.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::get;
using test::put;

// Every file with its bytes, every folder (as "/") and every link (as "-> " and its target,
// never entered), by generic relative path.
using Tree = std::map<std::string, std::string>;
Tree tree_of(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Lexically: fs::relative would resolve a link to its target.
    std::string rel = entry.path().lexically_relative(root).generic_string();
    if (entry.is_symlink()) {
      tree[rel] = "-> " + fs::read_symlink(entry.path()).generic_string();
    } else {
      tree[rel] = entry.is_directory() ? "/" : get(entry.path());
    }
  }
  return tree;
}
void plant(const fs::path& root, const Tree& tree) {
  for (const auto& [rel, bytes] : tree) {
    if (bytes == "/") {
      fs::create_directories(root / rel);
    } else {
      put(root / rel, bytes);
    }
  }
}

fs::path native(std::string_view generic) { return fs::path(generic).make_preferred(); }

TEST(Journal, TemporarySiblingReplacesTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {".qor-transaction.json", ".qor-transaction.tmp"},
      {".qor-committed", ".qor-committed.tmp"},
      {"settings.json", "settings.tmp"},
      {"a.b.c", "a.b.tmp"},
      {"plain", "plain.tmp"},
      {"x.", "x.tmp"},
  };
  for (const auto& [name, tmp] : cases) {
    EXPECT_EQ(temporary_sibling(fs::path("dir") / name), fs::path("dir") / tmp) << name;
  }
}

TEST(Journal, EveryNameTheTransactionWritesIsKeptFromTheProduct) {
  // The staged files share the staging folder with these: the index may hold none of them.
  for (std::wstring_view name : {kJournalFile, kFoldersFile, kMarkerFile}) {
    for (const fs::path& written : {fs::path(name), temporary_sibling(fs::path(name))}) {
      EXPECT_TRUE(reserved_in_install_folder(path_text(written))) << path_text(written);
    }
  }
  for (std::wstring_view name : {kStagingFolder, kOldFolder, kUninstallerFile}) {
    EXPECT_TRUE(reserved_in_install_folder(path_text(fs::path(name)))) << path_text(fs::path(name));
  }
}

TEST(Journal, WriteAtomicallyReplacesTheFileAndLeavesNoTemporary) {
  test::Scratch s;
  fs::path target = s.path() / ".qor-committed";
  put(target, "an older and longer content");
  ASSERT_TRUE(write_atomically(target, "committed"));
  EXPECT_EQ(get(target), "committed");
  EXPECT_FALSE(fs::exists(s.path() / ".qor-committed.tmp"));

  Status failed = write_atomically(s.path() / "missing" / "x.json", "[]");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::NotFound);
}

TEST(Journal, ParsesOnlyAnArrayOfStrings) {
  Result<std::vector<std::string>> ok = parse_journal(" [\"a\",\"sub\\\\b\"] \n");
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(*ok, (std::vector<std::string>{"a", "sub\\b"}));
  ASSERT_TRUE(parse_journal("[]"));
  EXPECT_TRUE(parse_journal("[]")->empty());

  const std::pair<const char*, ErrorKind> bad[] = {
      {"", ErrorKind::UnexpectedEnd},        {"[\"a\"", ErrorKind::UnexpectedEnd}, {"[\"a", ErrorKind::UnexpectedEnd},
      {"[1]", ErrorKind::InvalidData},       {"{}", ErrorKind::InvalidData},       {"\"a\"", ErrorKind::InvalidData},
      {"[\"a\"] x", ErrorKind::InvalidData}, {"[\"a\"],", ErrorKind::InvalidData}, {"[null]", ErrorKind::InvalidData},
      {"not json", ErrorKind::InvalidData},
  };
  for (const auto& [text, kind] : bad) {
    Result<std::vector<std::string>> r = parse_journal(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, kind) << text << ": " << r.error().text;
  }
}

TEST(Journal, EntriesMustBePlainNames) {
  for (std::string_view entry : {"a", "sub\\b.txt", "sub/b.txt", "...x", "a b"}) {
    EXPECT_TRUE(journal_entry_path(entry).has_value()) << entry;
  }
  const std::string_view unsafe[] = {"",  "..\\x",   "C:\\x",  "C:x", "\\x",      "/x",       "a\\..\\b",
                                     ".", "a\\.\\b", "a\\\\b", "a\\", "a:stream", {"a\0b", 3}};
  for (std::string_view entry : unsafe) {
    EXPECT_FALSE(journal_entry_path(entry).has_value()) << entry;
  }
}

TEST(Journal, ListsFilesPartByPartAndSkipsEmptyFolders) {
  test::Scratch s;
  plant(s.path(), {{"a/b", "1"}, {"a-c", "2"}, {"z", "3"}, {"a/deep/er/x", "4"}, {"empty", "/"}});
  Result<std::vector<fs::path>> files = list_files_under(s.path());
  ASSERT_TRUE(files) << files.error().text;
  // Part by part "a/..." sorts before "a-c", though '-' sorts before '/' as text.
  EXPECT_EQ(*files, (std::vector<fs::path>{native("a/b"), native("a/deep/er/x"), "a-c", "z"}));
  EXPECT_FALSE(list_files_under(s.path() / "missing"));
}

// A transaction's three folders inside one scratch folder.
struct Transaction {
  test::Scratch scratch;
  fs::path folder = scratch.path() / "QOR";
  fs::path new_set = folder / kStagingFolder;
  fs::path old_set = folder / kOldFolder;
  Status settle() const { return settle_transaction(folder, new_set, old_set); }
};

TEST(Journal, SettlesEveryStateOnDisk) {
  const Tree installed = {{"a.txt", "old a"}, {"sub", "/"}, {"sub/b.txt", "old b"}};
  {  // idle
    Transaction t;
    plant(t.folder, installed);
    ASSERT_TRUE(t.settle());
    EXPECT_EQ(tree_of(t.folder), installed);
  }
  {  // staged, or only temporary files of the journal and the marker: the staged set goes
    Transaction t;
    plant(t.folder, installed);
    plant(t.new_set, {{"a.txt", "new a"}, {".qor-committed.tmp", "committed"}, {".qor-transaction.tmp", "[\"a\"]"}});
    ASSERT_TRUE(t.settle());
    EXPECT_EQ(tree_of(t.folder), installed);
  }
  {  // committed: the new set stays, old goes
    Transaction t;
    plant(t.folder, {{"a.txt", "new a"}, {"sub", "/"}, {"sub/b.txt", "old b"}});
    plant(t.old_set, {{"a.txt", "old a"}});
    plant(t.new_set, {{".qor-committed", "committed"}, {".qor-transaction.json", "[]"}});
    ASSERT_TRUE(t.settle());
    EXPECT_EQ(tree_of(t.folder), (Tree{{"a.txt", "new a"}, {"sub", "/"}, {"sub/b.txt", "old b"}}));
  }
  {  // swapping: added files deleted (with the folders made for them), replaced ones back
    Transaction t;
    plant(t.folder, {{"a.txt", "new a"}, {"sub", "/"}, {"sub/b.txt", "old b"}, {"n/c.txt", "new c"}});
    plant(t.old_set, {{"a.txt", "old a"}});
    put(t.new_set / kJournalFile, journal_text({native("n/c.txt")}));
    ASSERT_TRUE(t.settle());
    EXPECT_EQ(tree_of(t.folder), installed);
  }
}

TEST(Journal, JournalNamesStillStagedAreNotDeleted) {
  Transaction t;
  plant(t.folder, {{"a", "installed by someone"}});
  plant(t.new_set, {{"a", "staged"}, {".qor-transaction.json", "[\"a\"]"}});
  ASSERT_TRUE(t.settle());
  EXPECT_EQ(tree_of(t.folder), (Tree{{"a", "installed by someone"}}));

  Transaction gone;
  plant(gone.folder, {{"a", "placed"}, {"b", "other"}});
  plant(gone.new_set, {{".qor-transaction.json", "[\"a\"]"}});
  ASSERT_TRUE(gone.settle());
  EXPECT_EQ(tree_of(gone.folder), (Tree{{"b", "other"}}));
}

TEST(Journal, DamagedMarkerOrJournalChangesNothing) {
  struct Case {
    const char* file;
    const char* bytes;
    ErrorKind kind;
    const char* text;  // empty: any
  };
  const Case cases[] = {
      {".qor-committed", "committed\n", ErrorKind::Other, "invalid commit marker"},
      {".qor-committed", "", ErrorKind::Other, "invalid commit marker"},
      {".qor-transaction.json", "[\"..\\\\x\"]", ErrorKind::Other, "invalid transaction path"},
      {".qor-transaction.json", "[\"C:\\\\x\"]", ErrorKind::Other, "invalid transaction path"},
      {".qor-transaction.json", "[\"\\\\x\"]", ErrorKind::Other, "invalid transaction path"},
      {".qor-transaction.json", "[\"\"]", ErrorKind::Other, "invalid transaction path"},
      {".qor-transaction.json", "[\"a\", 7]", ErrorKind::InvalidData, ""},
      {".qor-transaction.json", "[\"a\"", ErrorKind::UnexpectedEnd, ""},
  };
  for (const Case& c : cases) {
    Transaction t;
    plant(t.folder, {{"a", "placed"}, {"x", "outside the journal"}});
    plant(t.old_set, {{"y", "aside"}});
    put(t.new_set / c.file, c.bytes);
    Tree before = tree_of(t.scratch.path());
    Status s = t.settle();
    ASSERT_FALSE(s) << c.bytes;
    EXPECT_EQ(s.error().kind, c.kind) << c.bytes << ": " << s.error().text;
    if (*c.text) {
      EXPECT_EQ(s.error().text, c.text);
    }
    // The first entry is checked before anything is deleted.
    EXPECT_EQ(tree_of(t.scratch.path()), before) << c.bytes;
  }
}

// The set installed before the swap and the staged set. The new version turns the folder
// "plugins" into a file and the file "tools" into a folder, adds files in folders that do not
// exist yet, and one in the folder "data" that was there, empty, before.
const Tree kPrevious = {{"a.txt", "old a"},     {"keep.txt", "keep"}, {"sub", "/"},
                        {"sub/b.txt", "old b"}, {"plugins", "/"},     {"plugins/p.txt", "plugin"},
                        {"tools", "old tool"},  {"data", "/"},        {"qor.exe", "old exe"}};
const Tree kStaged = {{"a.txt", "new a"},   {"sub", "/"},        {"sub/c.txt", "new c"},    {"plugins", "now a file"},
                      {"fresh", "/"},       {"fresh/deep", "/"}, {"fresh/deep/d.txt", "d"}, {"tools", "/"},
                      {"tools/t.dll", "t"}, {"data", "/"},       {"data/x", "x"},           {"qor.exe", "new exe"}};
const Tree kSwapped = {{"a.txt", "new a"},     {"keep.txt", "keep"},   {"sub", "/"},
                       {"sub/b.txt", "old b"}, {"sub/c.txt", "new c"}, {"plugins", "now a file"},
                       {"fresh", "/"},         {"fresh/deep", "/"},    {"fresh/deep/d.txt", "d"},
                       {"tools", "/"},         {"tools/t.dll", "t"},   {"data", "/"},
                       {"data/x", "x"},        {"qor.exe", "new exe"}};
std::vector<fs::path> staged_names() {
  return {native("a.txt"),       native("sub/c.txt"), native("plugins"), native("fresh/deep/d.txt"),
          native("tools/t.dll"), native("data/x"),    native("qor.exe")};
}
const std::vector<fs::path> kAdded = {native("sub/c.txt"), native("fresh/deep/d.txt"), native("tools/t.dll"),
                                      native("data/x")};

void prepare(const Transaction& t) {
  plant(t.folder, kPrevious);
  plant(t.new_set, kStaged);
}

TEST(Journal, SwapJournalsTheAddedNamesAndCommits) {
  Transaction t;
  prepare(t);
  ASSERT_TRUE(swap_in(t.folder, t.new_set, t.old_set, staged_names()));
  EXPECT_EQ(get(t.new_set / kJournalFile), journal_text(kAdded));
  // The folders it brings into being, parents first; "data" was there and is not one of them.
  EXPECT_EQ(get(t.new_set / kFoldersFile), journal_text({"fresh", native("fresh/deep"), "tools"}));
  EXPECT_EQ(get(t.new_set / kMarkerFile), "committed");
  // The replaced entries wait in old, the folder as a whole, and so does the file that stood
  // where the new set needs a folder.
  EXPECT_EQ(get(t.old_set / "plugins" / "p.txt"), "plugin");
  EXPECT_EQ(get(t.old_set / "a.txt"), "old a");
  EXPECT_EQ(get(t.old_set / "tools"), "old tool");
  ASSERT_TRUE(t.settle());
  EXPECT_EQ(tree_of(t.folder), kSwapped);
}

// A folder new to the install folder moves in one rename only when it holds exactly the named
// files: whatever else lies in the staged folder never reaches the install folder.
TEST(Journal, SwapPlacesOnlyTheNamedFilesOfANewFolder) {
  Transaction t;
  prepare(t);
  put(t.new_set / "fresh" / "stray.txt", "not named");
  put(t.new_set / "fresh" / "deep" / "more" / "stray.txt", "not named");
  ASSERT_TRUE(swap_in(t.folder, t.new_set, t.old_set, staged_names()));
  EXPECT_EQ(get(t.new_set / kJournalFile), journal_text(kAdded));
  ASSERT_TRUE(t.settle());
  EXPECT_EQ(tree_of(t.folder), kSwapped);

  // Without the strays the folder goes as a whole, with the same journal and the same result.
  Transaction whole;
  prepare(whole);
  ASSERT_TRUE(swap_in(whole.folder, whole.new_set, whole.old_set, staged_names()));
  EXPECT_FALSE(fs::exists(whole.new_set / "fresh"));
  EXPECT_EQ(get(whole.new_set / kJournalFile), journal_text(kAdded));
  ASSERT_TRUE(whole.settle());
  EXPECT_EQ(tree_of(whole.folder), kSwapped);
}

TEST(Journal, SwapThatCannotPlaceAFileIsUndoneAtOnce) {
  Transaction t;
  prepare(t);
  fs::remove(t.new_set / "fresh" / "deep" / "d.txt");  // the fourth name is missing from the staged set
  Status s = swap_in(t.folder, t.new_set, t.old_set, staged_names());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::NotFound);
  // Only the staging folders differ from before: the folders the swap made are gone again, and
  // the empty folder that was there before stays.
  Tree folder_now = tree_of(t.folder);
  folder_now.erase(folder_now.lower_bound("~"), folder_now.end());
  EXPECT_EQ(folder_now, kPrevious);
  ASSERT_TRUE(t.settle());
  EXPECT_EQ(tree_of(t.folder), kPrevious);
}

#ifndef _WIN32
// Links inside the install folder (POSIX links here; the file layer treats junctions and
// Windows links alike): the user moved "models" to another disk and linked it back, linked a
// folder deeper down, and a file. The new release needs folders where the folder links are
// and a file where the file link is. The swap moves each link aside as itself, never writing,
// renaming or removing anything behind it, and the folder ends at exactly the new release.
struct Linked {
  Transaction t;
  fs::path outside = t.scratch.path() / "elsewhere";
  fs::path outside_file = t.scratch.path() / "elsewhere.txt";
  Tree outside_tree = {{"a.bin", "theirs a"}, {"sub", "/"}, {"sub/b.bin", "theirs b"}, {"user.txt", "user"}};

  Linked() {
    plant(outside, outside_tree);
    put(outside_file, "their readme");
    plant(t.folder, {{"qor.exe", "old exe"}, {"keep.txt", "keep"}, {"deep/x", "/"}});
    fs::create_directory_symlink(outside, t.folder / "models");
    fs::create_directory_symlink(outside / "sub", t.folder / "deep" / "x" / "lib");
    fs::create_symlink(outside_file, t.folder / "readme.txt");
    previous = tree_of(t.folder);
    plant(t.new_set, {{"models/a.bin", "new a"},
                      {"models/c.bin", "new c"},
                      {"deep/x/lib/l.dll", "l"},
                      {"readme.txt", "new readme"},
                      {"qor.exe", "new exe"}});
  }
  std::vector<fs::path> names() const {
    return {native("models/a.bin"), native("models/c.bin"), native("deep/x/lib/l.dll"), "readme.txt", "qor.exe"};
  }
  // Nothing behind the links ever changes.
  void expect_outside_untouched(int point = 0) const {
    EXPECT_EQ(tree_of(outside), outside_tree) << "point " << point;
    EXPECT_EQ(get(outside_file), "their readme") << "point " << point;
  }
  Tree previous;
  const Tree swapped = {{"qor.exe", "new exe"},    {"keep.txt", "keep"},
                        {"models", "/"},           {"models/a.bin", "new a"},
                        {"models/c.bin", "new c"}, {"deep", "/"},
                        {"deep/x", "/"},           {"deep/x/lib", "/"},
                        {"deep/x/lib/l.dll", "l"}, {"readme.txt", "new readme"}};
};

TEST(JournalLinks, ALinkWhereTheNewSetNeedsAFolderOrAFileGoesAsideItself) {
  Linked l;
  ASSERT_TRUE(swap_in(l.t.folder, l.t.new_set, l.t.old_set, l.names()));
  // The links wait in old as links.
  EXPECT_TRUE(fs::is_symlink(l.t.old_set / "models"));
  EXPECT_TRUE(fs::is_symlink(l.t.old_set / "deep" / "x" / "lib"));
  EXPECT_TRUE(fs::is_symlink(l.t.old_set / "readme.txt"));
  l.expect_outside_untouched();
  ASSERT_TRUE(l.t.settle());
  EXPECT_EQ(tree_of(l.t.folder), l.swapped);
  l.expect_outside_untouched();
}

TEST(JournalLinks, AFailedSwapPutsEveryLinkBack) {
  Linked l;
  fs::remove(l.t.new_set / "qor.exe");  // the last name cannot be placed
  ASSERT_FALSE(swap_in(l.t.folder, l.t.new_set, l.t.old_set, l.names()));
  ASSERT_TRUE(l.t.settle());
  EXPECT_EQ(tree_of(l.t.folder), l.previous);
  l.expect_outside_untouched();
}
#endif

#ifdef QOR_FAULT_POINTS

// Fails the swap or the settle after it at every point in turn: the folder ends as exactly the
// previous set when the swap failed, and as exactly the new set when it committed.
TEST(JournalFaults, AnInjectedFailureAtAnyPointLeavesOneWholeSet) {
  int point = 1;
  for (;; ++point) {
    Transaction t;
    prepare(t);
    fault::arm(point, fault::Action::Fail);
    Status swapped = swap_in(t.folder, t.new_set, t.old_set, staged_names());
    Status settled = t.settle();
    const bool reached = fault::passed() >= point;
    fault::disarm();
    if (!settled) settled = t.settle();
    ASSERT_TRUE(settled) << "point " << point << ": " << settled.error().text;
    EXPECT_EQ(tree_of(t.folder), swapped ? kSwapped : kPrevious) << "point " << point;
    if (!reached) break;
  }
  EXPECT_GE(point, 13) << "every rename and write has its point";
}

#ifndef _WIN32
// The same with links in the way: at every point the links are back, or the new set stands in
// their place, and nothing behind them has changed.
TEST(JournalFaults, LinksInTheWayComeBackAfterAFailureAtAnyPoint) {
  int point = 1;
  for (;; ++point) {
    Linked l;
    fault::arm(point, fault::Action::Fail);
    Status swapped = swap_in(l.t.folder, l.t.new_set, l.t.old_set, l.names());
    Status settled = l.t.settle();
    const bool reached = fault::passed() >= point;
    fault::disarm();
    if (!settled) settled = l.t.settle();
    ASSERT_TRUE(settled) << "point " << point << ": " << settled.error().text;
    EXPECT_EQ(tree_of(l.t.folder), swapped ? l.swapped : l.previous) << "point " << point;
    l.expect_outside_untouched(point);
    if (!reached) break;
  }
  EXPECT_GE(point, 10);
}
#endif

#ifndef _WIN32
// Runs body in a child process and returns its exit code: 77 when it ended at a fault point.
int in_child(const std::function<void()>& body) {
  pid_t child = fork();
  if (child == 0) {
    body();
    std::_Exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The same with the process ended at each point, so that no undo in memory runs: the next
// settle alone restores the previous set, or finishes the committed one.
TEST(JournalFaults, AProcessEndedAtAnyPointIsSettledByTheNextRun) {
  int point = 1;
  for (;; ++point) {
    Transaction t;
    prepare(t);
    const int code = in_child([&] {
      fault::arm(point, fault::Action::Exit);
      if (!swap_in(t.folder, t.new_set, t.old_set, staged_names()) || !t.settle()) std::_Exit(1);
    });
    ASSERT_TRUE(code == 0 || code == 77) << "point " << point << " exit " << code;
    const bool committed = code == 0 || fs::exists(t.new_set / kMarkerFile);
    ASSERT_TRUE(t.settle()) << "point " << point;
    EXPECT_EQ(tree_of(t.folder), committed ? kSwapped : kPrevious) << "point " << point;
    if (code == 0) break;
  }
  EXPECT_GE(point, 13);
}

TEST(JournalFaults, LinksInTheWayComeBackAfterAProcessEndedAtAnyPoint) {
  int point = 1;
  for (;; ++point) {
    Linked l;
    const int code = in_child([&] {
      fault::arm(point, fault::Action::Exit);
      if (!swap_in(l.t.folder, l.t.new_set, l.t.old_set, l.names()) || !l.t.settle()) std::_Exit(1);
    });
    ASSERT_TRUE(code == 0 || code == 77) << "point " << point << " exit " << code;
    const bool committed = code == 0 || fs::exists(l.t.new_set / kMarkerFile);
    ASSERT_TRUE(l.t.settle()) << "point " << point;
    EXPECT_EQ(tree_of(l.t.folder), committed ? l.swapped : l.previous) << "point " << point;
    l.expect_outside_untouched(point);
    if (code == 0) break;
  }
  EXPECT_GE(point, 10);
}

// A settle that is itself ended at any point is finished by the one after it.
TEST(JournalFaults, ASettleEndedAtAnyPointIsFinishedByTheNext) {
  // Before "tools" comes back as a folder: "tools" and "plugins" went aside, new entries took
  // their places.
  constexpr int kMidSwap = 9;
  int point = 1;
  for (;; ++point) {
    Transaction t;
    prepare(t);
    ASSERT_EQ(in_child([&] {
                fault::arm(kMidSwap, fault::Action::Exit);
                (void)swap_in(t.folder, t.new_set, t.old_set, staged_names());
              }),
              77);
    const int code = in_child([&] {
      fault::arm(point, fault::Action::Exit);
      if (!t.settle()) std::_Exit(1);
    });
    ASSERT_TRUE(code == 0 || code == 77) << "point " << point << " exit " << code;
    ASSERT_TRUE(t.settle()) << "point " << point;
    EXPECT_EQ(tree_of(t.folder), kPrevious) << "point " << point;
    if (code == 0) break;
  }
  EXPECT_GE(point, 6);
}
#endif

#endif

}  // namespace
}  // namespace qor
