#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/log.h"
#include "common/text.h"
#include "payload/sha256.h"
#include "payload/unpack.h"

namespace qor {
namespace {

// SHA-256 of "abc" and of the empty text (FIPS 180-2 examples).
constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char kEmpty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class HoldsKeptFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / path_from_text("qor-kept-test");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "copy" / "base");
    std::ofstream(dir_ / "copy" / "base" / "abc.txt", std::ios::binary) << "abc";
    std::ofstream(dir_ / "copy" / "empty", std::ios::binary);
    open_log_at(dir_ / "setup.log");
  }
  void TearDown() override {
    close_log();
    std::filesystem::remove_all(dir_);
  }
  std::string log() {
    close_log();
    std::ifstream in(dir_ / "setup.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path copy() const { return dir_ / "copy"; }

  std::filesystem::path dir_;
};

TEST_F(HoldsKeptFiles, DigestIsSha256InLowerCase) {
  auto digest = sha256_of_file(copy() / "base" / "abc.txt");
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(*digest, kAbc);
}

TEST_F(HoldsKeptFiles, TrueWhenEveryFileMatches) {
  EXPECT_TRUE(holds_kept_files(copy(), {}));
  EXPECT_TRUE(holds_kept_files(copy(), {{"base/abc.txt", 3, kAbc}, {"empty", 0, kEmpty}}));
  EXPECT_EQ(log(), "");
}

TEST_F(HoldsKeptFiles, FalseAndLoggedForEachKindOfMismatch) {
  std::string upper = ascii_upper(kAbc);
  std::string other = kAbc;
  other[0] = 'c';
  std::string last_differs = kAbc;
  last_differs.back() = 'e';
  struct Case {
    const char* name;
    Kept kept;
    bool logged;
  };
  std::vector<Case> cases = {
      {"upper-case digest", {"base/abc.txt", 3, upper}, true},
      {"other digest", {"base/abc.txt", 3, other}, true},
      {"last digit differs", {"base/abc.txt", 3, last_differs}, true},
      {"digest cut short", {"base/abc.txt", 3, std::string(kAbc, 63)}, true},
      {"digest run on", {"base/abc.txt", 3, std::string(kAbc) + "0"}, true},
      {"no digest", {"base/abc.txt", 3, ""}, true},
      {"other size", {"base/abc.txt", 4, kAbc}, true},
      {"missing", {"base/gone.txt", 3, kAbc}, true},
      {"a folder", {"base", 3, kAbc}, true},
      {"unsafe path", {"../copy/base/abc.txt", 3, kAbc}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    close_log();
    std::filesystem::remove(dir_ / "setup.log");
    open_log_at(dir_ / "setup.log");
    // The first failure ends the check: a good file after it is never looked at.
    EXPECT_FALSE(holds_kept_files(copy(), {c.kept, {"empty", 0, kEmpty}}));
    std::string line = log();
    if (c.logged) {
      std::string file = path_text(copy() / *safe_relative_path(c.kept.path));
      EXPECT_NE(line.find(file + " is not the one this update keeps\n"), std::string::npos) << line;
    } else {
      EXPECT_EQ(line, "");
    }
  }
}

#ifndef _WIN32
// A kept file behind a link (the user linked "base" elsewhere, or the file itself), however
// right its bytes: the update would place its files beside a link that the swap moves aside.
// The copy does not fit, and the update flow takes the full installer instead.
TEST_F(HoldsKeptFiles, FalseBehindALinkOrForALink) {
  const std::filesystem::path elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::ofstream(elsewhere / "abc.txt", std::ios::binary) << "abc";
  std::filesystem::create_directory_symlink(elsewhere, copy() / "linked");
  std::filesystem::create_symlink(elsewhere / "abc.txt", copy() / "abc-link.txt");
  for (const char* path : {"linked/abc.txt", "abc-link.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(holds_kept_files(copy(), {{path, 3, kAbc}}));
  }
  EXPECT_NE(log().find(path_text(copy() / "linked") + " is a link: "), std::string::npos);
  EXPECT_TRUE(holds_kept_files(copy(), {{"base/abc.txt", 3, kAbc}})) << "the same bytes in a real folder fit";
}
#endif

}  // namespace
}  // namespace qor
