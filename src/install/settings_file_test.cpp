/*
 * Runs the settings code against real files in a temporary folder that is new for each test. A
 * test writes settings.json byte for byte, calls settings_path_in or mark_autostart_offered_at,
 * then compares the bytes on disk, since the promise is about what happens to the user's file as
 * much as about the returned status. Refused or skipped input must therefore leave the old text in
 * place, and accepted input must give one exact sorted and indented text.
 */
#include "install/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <windows.h>

#include "common/handle.h"
#endif
#include "common/log.h"
#include "common/product.h"
#include "common/text.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

class Roaming : public ::testing::Test {
 protected:
  // The random number in the name keeps test processes that run at the same time out of each
  // other's folder. Neither product folder is made here, so every test starts with no settings at
  // all.
  Roaming() {
    std::random_device seed;
    roaming_ = fs::temp_directory_path() / ("qor-settings-" + std::to_string(seed()));
    fs::create_directories(roaming_);
  }
  ~Roaming() override {
    // The overload with an error code does not throw when a file cannot be deleted; an exception
    // leaving a destructor would end the whole test run.
    std::error_code ignored;
    fs::remove_all(roaming_, ignored);
  }
  fs::path current() const { return roaming_ / path_from_text(kProductId); }
  fs::path previous() const { return roaming_ / path_from_text(previous_product_id()); }
  fs::path settings() const { return current() / "settings.json"; }

  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // Binary mode keeps "\n" as one byte on Windows, so the comparisons are exact. The stream is a
    // temporary that closes at the end of this statement, before the code under test opens the
    // file.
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
  // Creating a link can need a privilege, on Windows for example, so a refusal skips the test
  // instead of failing it.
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
            "  \"exp\": 1E5,\n"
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
  // The marked text has spacing that the writer would not produce, so equal bytes prove that the
  // file was not written again.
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

TEST_F(Roaming, NumbersComeBackAsWritten) {
  // Beyond 64 bits, beyond a double, a negative zero, trailing zeros, either exponent letter.
  for (const std::string number :
       {"123456789012345678901234567890", "-123456789012345678901234567890", "18446744073709551616",
        "-9223372036854775809", "-9223372036854775808", "18446744073709551615", "0", "-0", "1E5", "1e+5", "2E-2",
        "0.1000", "-0.0", "1e400", "-1e400", "1e-400", "0e0", "3.141592653589793238462643383279"}) {
    // The number stands in three places: as a member, as an array item and inside an object in
    // that array. For 1E5 the file is {"n":1E5,"list":[1E5,{"deep":1E5}]}, and "list" comes out
    // ahead of "n". A trip through a double would lose such spellings, 0.1000 becoming 0.1.
    write(settings(), "{\"n\":" + number + ",\"list\":[" + number + ",{\"deep\":" + number + "}]}");
    ASSERT_TRUE(mark_autostart_offered_at(settings()).ok()) << number;
    EXPECT_EQ(read(settings()),
              "{\n"
              "  \"autostartOffered\": true,\n"
              "  \"list\": [\n"
              "    " +
                  number +
                  ",\n"
                  "    {\n"
                  "      \"deep\": " +
                  number +
                  "\n"
                  "    }\n"
                  "  ],\n"
                  "  \"n\": " +
                  number +
                  "\n"
                  "}");
  }
  // Number-like text inside strings and keys is a string's, escapes included.
  write(settings(), R"({"1e400":"-0 \"12\" 0.10","k\\":"\\1E5"})");
  ASSERT_TRUE(mark_autostart_offered_at(settings()).ok());
  EXPECT_EQ(read(settings()),
            "{\n  \"1e400\": \"-0 \\\"12\\\" 0.10\",\n  \"autostartOffered\": true,\n  \"k\\\\\": \"\\\\1E5\"\n}");
}

TEST_F(Roaming, BadInputGivesAnErrorAndChangesNothing) {
  struct Case {
    std::string text;
    const char* error;  // a part of the error's text
  };
  // The NUL case gives its length, 2 + 1 + 7 = 10 bytes, because a string built from the bare
  // literal would end at the NUL and hold only a valid "{}".
  for (const Case& c : std::vector<Case>{
           {"", "parse error"},
           {"{\"a\":1", "parse error"},
           {"{\"a\":1} x", "parse error"},
           {"{'a':1}", "parse error"},
           {"\xff", "parse error"},
           {"{\"a\":\"\xc3\"}", "parse error"},  // a cut UTF-8 sequence in a string
           // Malformed numbers are the reader's to refuse, as before they were lifted out.
           {"{\"a\":01}", "parse error"},
           {"{\"a\":1.}", "parse error"},
           {"{\"a\":-}", "parse error"},
           {"{\"a\":1e}", "parse error"},
           {"{\"a\":+1}", "parse error"},
           {"{\"a\":.5}", "parse error"},
           {"{\"a\":1-2}", "parse error"},
           {"{\"a\":[1 2]}", "parse error"},
           {"{\"a\":[01,5]}", "parse error"},  // a number left in place, then a lifted one
           {"{\"a\":1,\"b\":2,\"a\":3}", "duplicate key \"a\""},
           {"{\"n\":[{\"x\":1,\"x\":1}]}", "duplicate key \"x\""},
           {std::string("{}\0{\"a\":1}", 10), "a NUL byte at offset 2"},  // the reader would stop at the NUL
       }) {
    write(settings(), c.text);
    Status s = mark_autostart_offered_at(settings());
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_EQ(s.error().kind, ErrorKind::InvalidData);
    EXPECT_NE(s.error().text.find(c.error), std::string::npos) << c.text << ": " << s.error().text;
    EXPECT_EQ(read(settings()), c.text);
    // The document is read before anything is written, so a refusal must not even leave the
    // temporary file.
    EXPECT_FALSE(fs::exists(current() / "settings.json.tmp"));
  }
}

TEST_F(Roaming, DocumentsNestedDeeperThanTheBoundAreLeftAloneWithALogLine) {
  const fs::path log = roaming_ / "setup.log";
  open_log_at(log);
  // Closes the log also when an ASSERT returns early, and before the fixture deletes the folder
  // that holds it.
  struct LogClosed {
    ~LogClosed() { close_log(); }
  } log_closed;
  // Builds a number inside the given count of levels: nested(3, false) is [[[0]]].
  auto nested = [](size_t levels, bool objects) {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += objects ? "{\"a\":" : "[";
    text += "0";
    for (size_t i = 0; i < levels; ++i) text += objects ? "}" : "]";
    return text;
  };
  // Under a top-level object; 512 levels in all are still rewritten, 513 are not.
  for (size_t levels : {size_t{512}, size_t{513}, size_t{50000}, size_t{1000000}}) {
    for (bool objects : {false, true}) {
      SCOPED_TRACE(testing::Message() << levels << (objects ? " objects" : " arrays"));
      // The outer object is a level itself, hence levels - 1 inside it.
      const std::string text = "{\"z\":" + nested(levels - 1, objects) + "}";
      write(settings(), text);
      ASSERT_TRUE(mark_autostart_offered_at(settings()).ok());
      const std::string after = read(settings());
      // Compared as a whole only: a failure must not print megabytes.
      if (levels <= 512) {
        EXPECT_TRUE(after.starts_with("{\n  \"autostartOffered\": true,\n  \"z\": ")) << after.substr(0, 80);
        // At 512 levels the object form has 511 inner braces and the outer one; the array form has
        // 511 brackets, as its outer level is a brace.
        EXPECT_EQ(std::count(after.begin(), after.end(), objects ? '{' : '['), objects ? 512 : 511);
      } else {
        EXPECT_TRUE(after == text) << "rewritten: " << after.substr(0, 80);
      }
    }
  }
  // Deep but broken is still an error: the whole document is read.
  write(settings(), "{\"z\":" + std::string(1000000, '['));
  EXPECT_FALSE(mark_autostart_offered_at(settings()).ok());
  const std::string lines = read(log);
  size_t count = 0;
  for (size_t at = 0;
       (at = lines.find("settings.json left alone: nested deeper than 512 levels\n", at)) != std::string::npos; ++at)
    ++count;
  // Three depths over the bound, each with arrays and with objects, give six lines. The broken
  // document returns an error and adds none.
  EXPECT_EQ(count, 6u) << lines;
}

TEST_F(Roaming, FileSystemFailuresAreReturned) {
  // settings.json is a folder: it cannot be read.
  fs::create_directories(settings() / "inner");
  EXPECT_FALSE(mark_autostart_offered_at(settings()).ok());
  EXPECT_TRUE(fs::is_directory(settings() / "inner"));
  // The data folder cannot be created: a file stands in its way.
  write(roaming_ / "blocked", "file");
  // The path runs through a file, so the call has to fail, at the latest when the parent folder is
  // to be created.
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
  // Read sharing lets the call read the settings and get as far as the rename. The handle stays
  // open until it returns, so every retry meets the same obstacle.
  Status s = mark_autostart_offered_at(settings());
  held.reset();
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(read(settings()), R"({"a":1})");
}
#endif

}  // namespace
}  // namespace qor
