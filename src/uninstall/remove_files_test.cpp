#include "uninstall/remove_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include "common/handle.h"
#endif

#include "common/file.h"
#include "tests/support/scratch.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::put;

fs::path rel(const char* text) { return fs::path(text).make_preferred(); }

// Whether path itself is a link, read without the code under test: the reparse attribute of the
// entry on Windows (Wine shows a Unix link to a folder so), the link itself elsewhere.
bool link_there(const fs::path& path) {
#ifdef _WIN32
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  return fs::is_symlink(fs::symlink_status(path));
#endif
}

#ifdef _WIN32
// Waits for a state that another process brings about, with a generous bound.
bool wait_until(const std::function<bool()>& ready) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Starts a Unix program under Wine, which runs a Unix executable named by its Z: path. Wine
// hands back no process handle for it, so the caller waits for the state it needs.
void run_unix(const wchar_t* program, std::wstring command_line, const fs::path& folder) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(program, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                             &startup, &process))
      << GetLastError();
  ScopedHandle owned_process(process.hProcess);
  ScopedHandle owned_thread(process.hThread);
}
#endif

// Whether this system can remove a link without touching what it points at. Wine opens the
// target of the Unix links it shows even when asked for the link itself, so there the link
// stays and its removal is reported as failed.
bool links_go() {
#ifdef _WIN32
  return !under_wine();
#else
  return true;
#endif
}

// Makes link a link to the folder target; false when this system cannot make one.
bool make_folder_link(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
  if (under_wine()) {
    // Wine 8 makes no link itself (CreateSymbolicLinkW answers TRUE and makes nothing, a
    // junction's FSCTL_SET_REPARSE_POINT fails with 50), but it shows a Unix link to a folder
    // as a reparse point: one is made from the Unix side.
    run_unix(
        L"Z:\\bin\\ln",
        L"ln -s " + target.lexically_relative(link.parent_path()).generic_wstring() + L" " + link.filename().wstring(),
        link.parent_path());
    bool made = wait_until([&] { return link_there(link); });
    EXPECT_TRUE(made) << "no Unix link at " << link;
    return made;
  }
  (void)CreateSymbolicLinkW(link.c_str(), target.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  return link_there(link);
#else
  std::error_code ec;
  fs::create_directory_symlink(target, link, ec);
  return !ec;
#endif
}

// Makes link a link to the file target; false when this system cannot make one.
bool make_file_link(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
  // Wine shows a Unix link to a file as that file, and DeleteFileW on it deletes the target:
  // such a link cannot be told from a file there.
  if (under_wine()) return false;
  (void)CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  return link_there(link);
#else
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  return !ec;
#endif
}

// A link that had to stay goes from the Unix side, so that the scratch folder can go. Wine
// hides a link whose target was deleted, so the name is replaced by an empty folder whatever
// it holds: that folder shows when the link is gone, and goes with the scratch folder.
void drop_link(const fs::path& link) {
#ifdef _WIN32
  if (!under_wine() || !fs::is_directory(link.parent_path())) return;
  const std::wstring name = link.filename().wstring();
  run_unix(L"Z:\\bin\\sh", L"sh -c \"rm -f " + name + L" && mkdir " + name + L"\"", link.parent_path());
  EXPECT_TRUE(wait_until([&] { return fs::is_directory(link) && !link_there(link); })) << link;
#else
  (void)link;
#endif
}

// Marks a file or folder read-only: the attribute on Windows (Wine maps it to the Unix write
// bits of a file and ignores it on a folder: measured), the write bits elsewhere.
void make_read_only(const fs::path& path) {
#ifdef _WIN32
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), GetFileAttributesW(path.c_str()) | FILE_ATTRIBUTE_READONLY));
#else
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
#endif
}

TEST(RemoveListedFiles, DeletesEntriesAndTheFoldersTheyEmptiedButNeverTheBase) {
  test::Scratch s;
  const fs::path base = s.path() / "install";
  put(base / rel("models/deep/a.bin"));
  put(base / rel("models/b.bin"));
  put(base / rel("shared/c.txt"));
  put(base / rel("shared/keep.txt"));
  put(base / "qor.exe");

  std::vector<RemovalFailure> failures = remove_listed_files(
      base,
      {rel("models/deep/a.bin"), rel("models/b.bin"), rel("shared/c.txt"), rel("qor.exe"), rel("never/there.bin")});

  EXPECT_TRUE(failures.empty());
  EXPECT_FALSE(fs::exists(base / "models"));  // emptied from the inside out
  EXPECT_FALSE(fs::exists(base / "qor.exe"));
  EXPECT_TRUE(fs::exists(base / rel("shared/keep.txt")));  // a folder that still holds a file stays
  EXPECT_FALSE(fs::exists(base / rel("shared/c.txt")));
  EXPECT_TRUE(fs::is_directory(base));

  // With the last file gone the base itself still stays.
  EXPECT_TRUE(remove_listed_files(base, {rel("shared/keep.txt")}).empty());
  EXPECT_TRUE(fs::is_directory(base));
  EXPECT_TRUE(fs::is_empty(base));
}

TEST(RemoveListedFiles, RecordsFailuresAndGoesOn) {
  test::Scratch s;
  const fs::path base = s.path() / "install";
  put(base / rel("data/inner/x.bin"));  // "data" is a folder with content, not a file
  put(base / "after.txt");

  std::vector<RemovalFailure> failures = remove_listed_files(base, {rel("data"), rel("after.txt")});

  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].entry, rel("data"));
  EXPECT_NE(failures[0].error.kind, ErrorKind::NotFound);
  EXPECT_FALSE(failures[0].error.text.empty());
  EXPECT_TRUE(fs::exists(base / rel("data/inner/x.bin")));
  EXPECT_FALSE(fs::exists(base / "after.txt"));
}

TEST(RemoveListedFiles, RefusesEntriesThatLeaveTheBase) {
  test::Scratch s;
  const fs::path base = s.path() / "install";
  put(base / "inside.txt");
  put(s.path() / "outside.txt");
  const fs::path absolute = s.path() / "outside.txt";

  std::vector<RemovalFailure> failures =
      remove_listed_files(base, {rel("../outside.txt"), absolute, rel("./inside.txt"), fs::path()});

  ASSERT_EQ(failures.size(), 4u);
  for (const RemovalFailure& f : failures) EXPECT_EQ(f.error.kind, ErrorKind::InvalidInput) << f.entry;
  EXPECT_TRUE(fs::exists(s.path() / "outside.txt"));
  EXPECT_TRUE(fs::exists(base / "inside.txt"));
}

// A file deleted after exit may empty its folders: each is named once, every folder before
// those that hold it, up to but never including the base; an entry that leaves the base
// names nothing.
TEST(FoldersOnTheWay, EachOnceInnermostFirstAndNeverTheBase) {
  const fs::path base = rel("install/QOR");
  EXPECT_EQ(
      folders_on_the_way(base, {rel("a/b/c.txt"), rel("a/d.txt"), "x.txt", rel("a/b/e/f.txt"), rel("../up/u.txt")}),
      (std::vector<fs::path>{base / rel("a/b/e"), base / rel("a/b"), base / "a"}));
  EXPECT_TRUE(folders_on_the_way(base, {"x.txt", "uninstall.exe"}).empty());
}

TEST(RemoveFileRetrying, AMissingFileIsANotFoundError) {
  test::Scratch s;
  Status st = remove_file_retrying(s.path() / "missing.txt");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, ErrorKind::NotFound);
  put(s.path() / "here.txt");
  EXPECT_TRUE(remove_file_retrying(s.path() / "here.txt").ok());
  EXPECT_FALSE(fs::exists(s.path() / "here.txt"));
}

TEST(RemoveTreeRetrying, DeletesEverythingAndCountsAMissingFolderAsDeleted) {
  test::Scratch s;
  const fs::path tree = s.path() / "tree";
  put(tree / rel("a/b/c/d.txt"));
  put(tree / rel("a/e.txt"));
  put(tree / "f.txt");
  fs::create_directories(tree / rel("empty/also-empty"));

  EXPECT_TRUE(remove_tree_retrying(tree).ok());
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(remove_tree_retrying(tree).ok());
  EXPECT_TRUE(remove_tree_retrying(s.path() / rel("no/such/parent")).ok());
}

TEST(RemoveTreeRetrying, AFileIsNotAFolder) {
  test::Scratch s;
  put(s.path() / "file.txt");
  EXPECT_FALSE(remove_tree_retrying(s.path() / "file.txt").ok());
  EXPECT_TRUE(fs::exists(s.path() / "file.txt"));
}

// A link to an empty folder shows a deletion through the link best: nothing else would tell.
TEST(RemoveTreeRetrying, DeletesLinksInsideWithoutFollowingThem) {
  test::Scratch s;
  const fs::path tree = s.path() / "tree";
  const fs::path outside = s.path() / "outside";
  const fs::path empty = s.path() / "empty";
  put(outside / "precious.txt", "precious");
  ASSERT_TRUE(fs::create_directories(empty));
  put(tree / "own.txt");
  ASSERT_TRUE(fs::create_directories(tree / "sub"));
  if (!make_folder_link(outside, tree / rel("sub/folder-link"))) GTEST_SKIP() << "no folder links here";
  ASSERT_TRUE(make_folder_link(empty, tree / "empty-link"));
  const bool file_link = make_file_link(outside / "precious.txt", tree / "file-link");

  Status removed = remove_tree_retrying(tree);
  EXPECT_EQ(test::get(outside / "precious.txt"), "precious");
  EXPECT_TRUE(fs::is_directory(empty));
  EXPECT_FALSE(fs::exists(tree / "own.txt"));
  if (links_go()) {
    EXPECT_TRUE(removed.ok()) << removed.error().text;
    EXPECT_FALSE(metadata_of(tree).ok());
  } else {
    EXPECT_FALSE(removed.ok());
    EXPECT_TRUE(link_there(tree / rel("sub/folder-link")));
    EXPECT_TRUE(link_there(tree / "empty-link"));
  }
  if (file_link) {
    EXPECT_FALSE(metadata_of(tree / "file-link").ok());
  }
  drop_link(tree / rel("sub/folder-link"));
  drop_link(tree / "empty-link");
}

TEST(RemoveTreeRetrying, ALinkNamedAsTheTreeGoesItself) {
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "link to an empty folder" : "link to a folder with a file");
    test::Scratch s;
    const fs::path outside = s.path() / "outside";
    ASSERT_TRUE(fs::create_directories(outside));
    if (!empty) put(outside / "precious.txt", "precious");
    const fs::path link = s.path() / "tree-link";
    if (!make_folder_link(outside, link)) GTEST_SKIP() << "no folder links here";

    Status removed = remove_tree_retrying(link);
    EXPECT_TRUE(fs::is_directory(outside));
    if (!empty) {
      EXPECT_EQ(test::get(outside / "precious.txt"), "precious");
    }
    EXPECT_EQ(removed.ok(), links_go());
    EXPECT_EQ(link_there(link), !links_go());
    drop_link(link);
  }
}

// Wine's RemoveDirectoryW removes the empty folder behind a Unix link and leaves the link, so
// both deletions of the file layer are tried on a link to an empty folder.
TEST(RemoveEmptyFolder, ALinkGoesItselfOrStaysButNeverItsTarget) {
  using Remove = Status (*)(const fs::path&);
  for (const auto& [name, remove] : {std::pair<const char*, Remove>{"remove_empty_folder", &remove_empty_folder},
                                     std::pair<const char*, Remove>{"remove_link", &remove_link}}) {
    SCOPED_TRACE(name);
    test::Scratch s;
    const fs::path empty = s.path() / "empty";
    ASSERT_TRUE(fs::create_directories(empty));
    const fs::path link = s.path() / "link";
    if (!make_folder_link(empty, link)) GTEST_SKIP() << "no folder links here";

    Status removed = remove(link);
    EXPECT_TRUE(fs::is_directory(empty));
    // Where the system cannot remove the link itself the removal fails, and what it reports
    // is what happened (rmdir refuses a POSIX link; remove_link removes it).
    if (!links_go()) {
      EXPECT_FALSE(removed.ok());
    }
    EXPECT_NE(removed.ok(), link_there(link));
    drop_link(link);
  }
}

TEST(RemoveTreeRetrying, ReadOnlyFilesAndFoldersInsideGo) {
  test::Scratch s;
  const fs::path tree = s.path() / "tree";
  put(tree / rel("sub/read-only.bin"));
  put(tree / rel("read-only-folder/inner.txt"));
  put(tree / "read-only.txt");
  ASSERT_TRUE(fs::create_directories(tree / "empty-read-only-folder"));
  for (const char* entry : {"sub/read-only.bin", "read-only-folder", "read-only.txt", "empty-read-only-folder"}) {
    make_read_only(tree / rel(entry));
  }
  make_read_only(tree);

  Status removed = remove_tree_retrying(tree);
  EXPECT_TRUE(removed.ok()) << removed.error().text;
  EXPECT_FALSE(fs::exists(tree));
}

// A file of a previous release may carry the read-only attribute, and so may a folder. Windows
// refuses to delete either (access denied) until the attribute is cleared; Wine refuses it for
// a file and ignores the attribute on a folder, and POSIX lets root delete both, so only the
// read-only file shows the refusal here.
TEST(RemoveListedFiles, ReadOnlyFilesAndFoldersGo) {
  struct Case {
    const char* name;
    std::vector<const char*> read_only;
  };
  const Case cases[] = {
      {"read-only file", {"models/deep/a.bin"}},
      {"read-only folder emptied", {"models/deep"}},
      {"read-only file in read-only folders", {"models/deep/a.bin", "models/deep", "models"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Scratch s;
    const fs::path base = s.path() / "install";
    put(base / rel("models/deep/a.bin"));
    put(base / "qor.exe");
    for (const char* entry : c.read_only) make_read_only(base / rel(entry));

    std::vector<RemovalFailure> failures = remove_listed_files(base, {rel("models/deep/a.bin")});
    for (const RemovalFailure& f : failures) ADD_FAILURE() << f.entry << ": " << f.error.text;
    EXPECT_FALSE(fs::exists(base / "models"));
    EXPECT_TRUE(fs::exists(base / "qor.exe"));
  }
}

// A folder of the entry's path (or the entry itself) may be a link to a folder elsewhere that
// holds a file of the same name: the link goes, and what it points at stays.
TEST(RemoveListedFiles, ALinkOnTheWayGoesItselfAndNothingBehindIt) {
  struct Case {
    const char* name;
    const char* link;   // made inside the base, to the outside folder
    const char* entry;  // what is removed
    const char* gone;   // the emptied folder that goes after the link, if any
  };
  const Case cases[] = {
      {"link as a folder of the entry", "models", "models/a.bin", nullptr},
      {"link as the entry itself", "models", "models", nullptr},
      {"link below a real folder", "data/models", "data/models/deep/a.bin", "data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Scratch s;
    const fs::path base = s.path() / "install";
    const fs::path outside = s.path() / "outside";
    put(outside / "a.bin", "precious");
    put(outside / rel("deep/a.bin"), "precious");
    put(base / "qor.exe");
    fs::create_directories((base / rel(c.link)).parent_path());
    if (!make_folder_link(outside, base / rel(c.link))) GTEST_SKIP() << "no folder links here";

    std::vector<RemovalFailure> failures = remove_listed_files(base, {rel(c.entry)});
    EXPECT_EQ(test::get(outside / "a.bin"), "precious");
    EXPECT_EQ(test::get(outside / rel("deep/a.bin")), "precious");
    if (links_go()) {
      for (const RemovalFailure& f : failures) ADD_FAILURE() << f.entry << ": " << f.error.text;
      EXPECT_FALSE(metadata_of(base / rel(c.link)).ok());
      if (c.gone) {
        EXPECT_FALSE(metadata_of(base / rel(c.gone)).ok());
      }
    } else {
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0].entry, rel(c.entry));
      EXPECT_EQ(failures[0].link, rel(c.link)) << "what stayed is the link, never to be deleted by its path";
      EXPECT_TRUE(link_there(base / rel(c.link)));
    }
    EXPECT_TRUE(fs::exists(base / "qor.exe"));
    drop_link(base / rel(c.link));
  }
}

// A link to an empty folder is the case where deleting through the link would leave no trace
// but the loss of the folder it points at.
TEST(RemoveListedFiles, ALinkToAnEmptyFolderLeavesThatFolder) {
  test::Scratch s;
  const fs::path base = s.path() / "install";
  const fs::path outside = s.path() / "outside";
  ASSERT_TRUE(fs::create_directories(outside));
  ASSERT_TRUE(fs::create_directories(base));
  if (!make_folder_link(outside, base / "cache")) GTEST_SKIP() << "no folder links here";

  std::vector<RemovalFailure> failures = remove_listed_files(base, {rel("cache")});
  EXPECT_TRUE(fs::is_directory(outside));
  EXPECT_EQ(failures.empty(), links_go());
  EXPECT_EQ(link_there(base / "cache"), !links_go());
  drop_link(base / "cache");
}

TEST(RemoveListedFiles, AFileLinkAsTheEntryGoesItself) {
  test::Scratch s;
  const fs::path base = s.path() / "install";
  const fs::path outside = s.path() / "outside";
  put(outside / "a.bin", "precious");
  ASSERT_TRUE(fs::create_directories(base / "models"));
  if (!make_file_link(outside / "a.bin", base / rel("models/a.bin"))) GTEST_SKIP() << "no file links here";

  std::vector<RemovalFailure> failures = remove_listed_files(base, {rel("models/a.bin")});
  for (const RemovalFailure& f : failures) ADD_FAILURE() << f.entry << ": " << f.error.text;
  EXPECT_EQ(test::get(outside / "a.bin"), "precious");
  EXPECT_FALSE(metadata_of(base / "models").ok());  // the link went, then its emptied folder
}

#ifdef _WIN32
// Holds a file open without delete sharing, as a virus scanner or an editor would.
ScopedHandle hold(const fs::path& file) {
  return ScopedHandle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

TEST(RemoveFileRetrying, AFileHeldForAMomentGoesOnARetry) {
  test::Scratch s;
  const fs::path file = s.path() / "held.bin";
  put(file);
  ScopedHandle holder = hold(file);
  ASSERT_TRUE(holder);
  // The hold lasts a moment, well inside the 4.5 s of retries; nothing is checked after a sleep.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    holder.reset();
  });
  Status st = remove_file_retrying(file);
  release.join();
  EXPECT_TRUE(st.ok()) << st.error().text;
  EXPECT_FALSE(fs::exists(file));
}

TEST(RemoveFileRetrying, AFileHeldThroughoutFailsWithTheSharingError) {
  test::Scratch s;
  const fs::path file = s.path() / "held.bin";
  put(file);
  ScopedHandle holder = hold(file);
  ASSERT_TRUE(holder);
  const auto start = std::chrono::steady_clock::now();
  Status st = remove_file_retrying(file);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().os_code, static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
  EXPECT_GE(took, std::chrono::milliseconds(30 * 150));  // all 30 pauses were taken
  EXPECT_TRUE(fs::exists(file));
}

TEST(RemoveTreeRetrying, ATreeWithAHeldFileIsRetriedUntilItIsFree) {
  test::Scratch s;
  const fs::path tree = s.path() / "tree";
  put(tree / rel("sub/held.bin"));
  put(tree / "other.bin");
  ScopedHandle holder = hold(tree / rel("sub/held.bin"));
  ASSERT_TRUE(holder);
  // The hold lasts a moment, well inside the 4.5 s of retries; nothing is checked after a sleep.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    holder.reset();
  });
  Status st = remove_tree_retrying(tree);
  release.join();
  EXPECT_TRUE(st.ok()) << st.error().text;
  EXPECT_FALSE(fs::exists(tree));
}
#endif

}  // namespace
}  // namespace qor
