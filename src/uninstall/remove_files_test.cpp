#include "uninstall/remove_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "common/handle.h"
#endif

#include "tests/support/scratch.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::put;

fs::path rel(const char* text) { return fs::path(text).make_preferred(); }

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

TEST(RemoveTreeRetrying, DeletesLinksInsideWithoutFollowingThem) {
  test::Scratch s;
  const fs::path tree = s.path() / "tree";
  const fs::path outside = s.path() / "outside";
  put(outside / "precious.txt");
  put(tree / "own.txt");
  std::error_code ec;
  fs::create_directory_symlink(outside, tree / "folder-link", ec);
  if (ec) GTEST_SKIP() << "no folder links here: " << ec.message();

  EXPECT_TRUE(remove_tree_retrying(tree).ok());
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));

  // A link named as the tree itself is not listed through either.
  fs::create_directory_symlink(outside, s.path() / "root-link", ec);
  ASSERT_FALSE(ec);
  (void)remove_tree_retrying(s.path() / "root-link");
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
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
