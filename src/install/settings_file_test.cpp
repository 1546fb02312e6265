#include "install/settings_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <windows.h>

#include "common/handle.h"
#endif
#include "common/product.h"
#include "common/text.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

class Roaming : public ::testing::Test {
 protected:
  Roaming() {
    std::random_device seed;
    roaming_ = fs::temp_directory_path() / ("qor-settings-" + std::to_string(seed()));
    fs::create_directories(roaming_);
  }
  ~Roaming() override {
    std::error_code ignored;
    fs::remove_all(roaming_, ignored);
  }
  fs::path current() const { return roaming_ / path_from_text(kProductId); }
  fs::path previous() const { return roaming_ / path_from_text(previous_product_id()); }
  fs::path settings() const { return current() / "settings.json"; }

  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path roaming_;
};

TEST_F(Roaming, TheFolderOfThePreviousIdentifierServesWhileItIsTheOnlyRealFolder) {
  EXPECT_EQ(settings_path_in(roaming_), current() / "settings.json") << "neither exists";
  fs::create_directories(previous());
  EXPECT_EQ(settings_path_in(roaming_), previous() / "settings.json");
  write(current(), "a file, not a folder");  // exists, whatever its kind
  EXPECT_EQ(settings_path_in(roaming_), current() / "settings.json");
  fs::remove(current());
  fs::remove(previous());
  write(previous(), "a file");
  EXPECT_EQ(settings_path_in(roaming_), current() / "settings.json") << "a file under the old name is ignored";
}

TEST_F(Roaming, ALinkUnderThePreviousIdentifierIsNotItsFolder) {
  fs::create_directories(roaming_ / "elsewhere");
  std::error_code ec;
  fs::create_directory_symlink(roaming_ / "elsewhere", previous(), ec);
  if (ec) GTEST_SKIP() << "no folder links here: " << ec.message();
  EXPECT_EQ(settings_path_in(roaming_), current() / "settings.json");
}

TEST_F(Roaming, AMissingFileIsCreatedWithItsFolder) {
  ASSERT_TRUE(mark_autostart_offered_at(settings()).ok());
  EXPECT_EQ(read(settings()), "{\n  \"autostartOffered\": true\n}");
  EXPECT_FALSE(fs::exists(current() / "settings.json.tmp"));
}

TEST_F(Roaming, OtherKeysAreKeptSortedAndIndented) {
  write(settings(), R"({"zoom":1.25,"hotkey":"F9","autostartOffered":false,"big":18446744073709551615,"neg":-7,)"
                    R"("exp":1E5,"nested":{"b":[1,{"y":null,"x":"\u00e9\n"}],"a":{}},"Upper":"я","empty":[]})");
  ASSERT_TRUE(mark_autostart_offered_at(settings()).ok());
  EXPECT_EQ(read(settings()),
            "{\n"
            "  \"Upper\": \"я\",\n"
            "  \"autostartOffered\": true,\n"
            "  \"big\": 18446744073709551615,\n"
            "  \"empty\": [],\n"
            "  \"exp\": 100000.0,\n"
            "  \"hotkey\": \"F9\",\n"
            "  \"neg\": -7,\n"
            "  \"nested\": {\n"
            "    \"a\": {},\n"
            "    \"b\": [\n"
            "      1,\n"
            "      {\n"
            "        \"x\": \"é\\n\",\n"
            "        \"y\": null\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"zoom\": 1.25\n"
            "}");
}

TEST_F(Roaming, AFileAlreadyMarkedOrNotAnObjectIsLeftAlone) {
  for (const std::string text : {"{ \"autostartOffered\" : true,\"b\":1 }", "[1, 2]", "\"text\"", "null"}) {
    write(settings(), text);
    ASSERT_TRUE(mark_autostart_offered_at(settings()).ok()) << text;
    EXPECT_EQ(read(settings()), text);
    EXPECT_FALSE(fs::exists(current() / "settings.json.tmp"));
  }
  // Any other value than true is replaced.
  write(settings(), R"({"autostartOffered":"yes"})");
  ASSERT_TRUE(mark_autostart_offered_at(settings()).ok());
  EXPECT_EQ(read(settings()), "{\n  \"autostartOffered\": true\n}");
}

TEST_F(Roaming, BadInputGivesAnErrorAndChangesNothing) {
  for (const std::string text : {"", "{\"a\":1", "{\"a\":1} x", "{'a':1}", "\xff"}) {
    write(settings(), text);
    Status s = mark_autostart_offered_at(settings());
    ASSERT_FALSE(s.ok()) << text;
    EXPECT_EQ(s.error().kind, ErrorKind::InvalidData);
    EXPECT_NE(s.error().text.find("parse error"), std::string::npos) << s.error().text;
    EXPECT_EQ(read(settings()), text);
    EXPECT_FALSE(fs::exists(current() / "settings.json.tmp"));
  }
}

TEST_F(Roaming, FileSystemFailuresAreReturned) {
  // settings.json is a folder: it cannot be read.
  fs::create_directories(settings() / "inner");
  EXPECT_FALSE(mark_autostart_offered_at(settings()).ok());
  EXPECT_TRUE(fs::is_directory(settings() / "inner"));
  // The data folder cannot be created: a file stands in its way.
  write(roaming_ / "blocked", "file");
  Status s = mark_autostart_offered_at(roaming_ / "blocked" / "settings.json");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(read(roaming_ / "blocked"), "file");
}

#ifdef _WIN32
TEST_F(Roaming, AFailedRenameLeavesTheSettingsAsTheyWere) {
  write(settings(), R"({"a":1})");
  // Held without delete sharing, as the product might hold it: the replacing rename fails.
  ScopedHandle held(CreateFileW(settings().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  Status s = mark_autostart_offered_at(settings());
  held.reset();
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(read(settings()), R"({"a":1})");
}
#endif

}  // namespace
}  // namespace qor
