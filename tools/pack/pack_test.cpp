#include <gtest/gtest.h>

#include <fstream>

#include "common/text.h"
#include "tools/pack/float_rule.h"
#include "tools/pack/product_folder.h"

namespace qor::pack {
namespace {

TEST(FloatRules, PatternsStayInsideOnePartUnlessDoubled) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  for (const Case& c : std::vector<Case>{
           {"model/*.bin", "model/w.bin", true},
           {"model/*.bin", "model/sub/w.bin", false},
           {"model/**.bin", "model/sub/w.bin", true},
           {"**/*.f32", "a/b/c.f32", true},
           {"**/*.f32", "c.f32", false},
           {"*.f32", "c.f32", true},
           {"w?.bin", "w1.bin", true},
           {"w?.bin", "w/.bin", false},
           {"qor.exe", "qor.exe", true},
           {"qor.exe", "qor.exe2", false},
       }) {
    EXPECT_EQ(glob_matches(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
  }
}

TEST(FloatRules, FirstMatchWinsAndAnOffsetPastTheEndIsRefused) {
  auto rule = parse_float_rule("model/a=b/*.bin=64");  // the last "=" separates the offset
  ASSERT_TRUE(rule.ok());
  EXPECT_EQ(rule->pattern, "model/a=b/*.bin");
  EXPECT_EQ(rule->offset, 64u);
  for (const char* bad : {"model/*.bin", "=4", "x=", "x=-1", "x=1.5"}) EXPECT_FALSE(parse_float_rule(bad).ok()) << bad;

  std::vector<FloatRule> rules = {{"model/big.bin", 0}, {"model/*.bin", 64}};
  EXPECT_EQ(*floats_from(rules, "model/big.bin", 10), 0u);
  EXPECT_EQ(*floats_from(rules, "model/w.bin", 64), 64u);
  EXPECT_FALSE(floats_from(rules, "base/w.bin", 100)->has_value());
  auto past = floats_from(rules, "model/small.bin", 10);
  ASSERT_FALSE(past.ok());
  EXPECT_NE(past.error().text.find("model/small.bin (10 bytes)"), std::string::npos);
}

TEST(ProductFolder, NamesWindowsCannotHoldAreRefused) {
  for (const char* bad :
       {"con", "NUL.txt", "com1", "Lpt9.log", "a.", "a ", "a|b", "a?b", "a*", "a\"b", "a<b", "tab\there"}) {
    EXPECT_NE(windows_name_problem(bad), "") << bad;
  }
  for (const char* good : {"console", "com0", "com10", "nul_", ".hidden", "файл.txt", "a b"}) {
    EXPECT_EQ(windows_name_problem(good), "") << good;
  }
}

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / path_from_text("qor-pack-folder-test");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void put(const std::string& rel, const std::string& bytes) {
    auto p = dir_ / path_from_text(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::filesystem::path dir_;
};

TEST_F(Folder, ListsFilesSortedByPathBytesWithSizes) {
  put("qor.exe", "12345");
  put("model/b.bin", "");
  put("model/a.bin", "xy");
  put("Z.txt", "z");
  std::filesystem::create_directories(dir_ / "empty-folder");
  auto files = list_product_files(dir_);
  ASSERT_TRUE(files.ok()) << files.error().text;
  std::vector<std::pair<std::string, uint64_t>> got;
  for (const auto& f : *files) got.emplace_back(f.path, f.size);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, uint64_t>>{
                     {"Z.txt", 1}, {"model/a.bin", 2}, {"model/b.bin", 0}, {"qor.exe", 5}}));
}

TEST_F(Folder, RefusesWhatWindowsOrTheIndexCannotHold) {
#ifndef _WIN32
  // Names that only a folder outside Windows can hold.
  put("a/Readme.txt", "1");
  put("a/README.txt", "2");
  auto twins = list_product_files(dir_);
  ASSERT_FALSE(twins.ok());
  EXPECT_NE(twins.error().text.find("Windows sees one file"), std::string::npos) << twins.error().text;
  std::filesystem::remove_all(dir_);
  std::filesystem::remove_all(dir_);
  put("a\\b", "1");  // a backslash is a separator on Windows
  EXPECT_FALSE(list_product_files(dir_).ok());
  std::filesystem::remove_all(dir_);
  put("x", "1");
  std::filesystem::create_symlink("x", dir_ / "link");
  auto link = list_product_files(dir_);
  ASSERT_FALSE(link.ok());
  EXPECT_NE(link.error().text.find("symbolic link"), std::string::npos);
#endif
  EXPECT_FALSE(list_product_files(dir_ / "missing").ok());
}

TEST_F(Folder, RefusesTheInstallsOwnNamesInAnyLetterCase) {
  for (const std::string name : {"Uninstall.EXE", "uninstall.exe/x", "~setup-new/qor.exe", "~SETUP-OLD/m/a.bin"}) {
    put("qor.exe", "x");
    put(name, "y");
    auto files = list_product_files(dir_);
    ASSERT_FALSE(files.ok()) << name;
    EXPECT_NE(files.error().text.find("cannot pack " + name + ": the install keeps that name for itself"),
              std::string::npos)
        << files.error().text;
    std::filesystem::remove_all(dir_);
  }
  put("qor.exe", "x");
  put("bin/uninstall.exe", "y");
  put("uninstall.exe.bak", "z");
  put("a/~setup-new/b", "w");
  auto files = list_product_files(dir_);
  ASSERT_TRUE(files.ok()) << files.error().text;
  EXPECT_EQ(files->size(), 4u);
}

}  // namespace
}  // namespace qor::pack
