/*
 * Tests the key parser alone first, then the way from a configuration to the key, and last the
 * configuration embedded in this build. The key that test_key() parses from kTestKeyFile is the
 * reference that the others are compared with.
 */
#include "fetch/updater_key.h"

#include <gtest/gtest.h>

#include "common/product_config.h"
#include "fetch/base64.h"
#include "fetch/test_support.h"

namespace qor {
namespace {

using testing::encode64;

// The committed test key's public half (tests/signatures/test-updater.pub). Its comment names
// the key id with a leading zero dropped, so the file is 112 bytes, not 113.
constexpr std::string_view kTestKeyLine = "RWRlyTSRyxTpBn1E8LjAw5xhJrTheyJAXHmW4ojlGwP6lJE+nYr9tgnH";
constexpr std::string_view kTestKeyFile =
    "untrusted comment: minisign public key 6E914CB9134C965\n"
    "RWRlyTSRyxTpBn1E8LjAw5xhJrTheyJAXHmW4ojlGwP6lJE+nYr9tgnH\n";

UpdaterKey test_key() {
  Result<UpdaterKey> key = parse_public_key(kTestKeyFile);
  // EXPECT rather than ASSERT, since ASSERT returns without a value and this function must return
  // one. After a failure the caller goes on with an empty key.
  EXPECT_TRUE(key.ok());
  return key ? *key : UpdaterKey{};
}

TEST(PublicKey, IsReadByItsStructure) {
  UpdaterKey key = test_key();
  // The id is stored lowest byte first: read from the last byte to the first, these give
  // 06E914CB9134C965, the id that the comment line shows without its leading zero.
  EXPECT_EQ(key.key_id, (KeyId{0x65, 0xc9, 0x34, 0x91, 0xcb, 0x14, 0xe9, 0x06}));
  std::string line(kTestKeyLine);
  // All of these must give the same key, so neither the wording of the comment line nor the kind
  // of line end may influence the result.
  for (const std::string& text : {
           "untrusted comment: minisign public key 06E914CB9134C965\n" + line + "\n",  // 113 bytes
           "untrusted comment: minisign public key 6E914CB9134C965\r\n" + line + "\r\n",
           "untrusted comment: x\n" + line,  // the last line end may be missing
       }) {
    Result<UpdaterKey> other = parse_public_key(text);
    ASSERT_TRUE(other.ok()) << text;
    EXPECT_EQ(*other, key);
  }
}

TEST(PublicKey, MalformedTextsAreRefused) {
  std::string line(kTestKeyLine);
  // The 56 characters decode to 42 bytes. The first two, 'E' and 'd', name the algorithm; changing
  // either one keeps the length valid, so the refusal must come from the algorithm check.
  std::string bytes = base64_decode(line).value();
  std::string other_algorithm = bytes;
  other_algorithm[1] = 'x';
  std::string other_first_byte = bytes;
  other_first_byte[0] = 'X';
  struct Case {
    std::string text;
    std::string_view error;
  };
  // 41 and 43 bytes lie just beside the valid 42. In padded base64, 41 bytes also take 56
  // characters, so the length of the text alone would not give that case away.
  const Case cases[] = {
      {line + "\n", kInvalidEncoding},                                   // no comment line
      {"c\n" + line + "\nextra\n", kInvalidEncoding},                    // a third line
      {"c\n" + line + "\n\n", kInvalidEncoding},                         // a blank third line
      {"c\n" + encode64(bytes.substr(0, 41)) + "\n", kInvalidEncoding},  // 41 bytes
      {"c\n" + encode64(bytes + "x") + "\n", kInvalidEncoding},          // 43 bytes
      {"c\n " + line + "\n", kInvalidEncoding},                          // a space before the key
      {"c\n" + encode64(other_algorithm) + "\n", kUnsupportedAlgorithm},
      {"c\n" + encode64(other_first_byte) + "\n", kUnsupportedAlgorithm},
      {"", kInvalidEncoding},
  };
  for (const Case& c : cases) {
    Result<UpdaterKey> key = parse_public_key(c.text);
    ASSERT_FALSE(key.ok()) << c.text;
    EXPECT_EQ(key.error().text, c.error) << c.text;
  }
}

// The argument is pasted in as raw JSON, so a string needs its own quotes. This also lets a case
// append further members after the value, as the duplicate key below does.
std::string config_with(std::string_view pubkey_json) {
  return R"({"productName":"QOR","plugins":{"updater":{"endpoints":[],"pubkey":)" + std::string(pubkey_json) + "}}}";
}

TEST(UpdaterKey, ComesFromTheConfigurationsPubkey) {
  // The key is encoded twice: the configuration holds base64 of the whole key file, whose second
  // line is itself base64.
  Result<UpdaterKey> key = updater_key_from(config_with("\"" + encode64(kTestKeyFile) + "\""));
  ASSERT_TRUE(key.ok()) << key.error().text;
  EXPECT_EQ(*key, test_key());

  struct Case {
    std::string configuration;
    std::string error;  // the start of the error text
  };
  // The cases follow the chain of updater_key_from: wrong type, missing member, array in place of
  // an object, wrong letter case, then failures of the JSON, base64, UTF-8 and key readers. The
  // last text is 11 characters long, so its end is reported at column 12.
  const Case cases[] = {
      {config_with("12"), "no updater pubkey"},
      {config_with("null"), "no updater pubkey"},
      {R"({"plugins":{"updater":{}}})", "no updater pubkey"},
      {R"({"plugins":[{"updater":{"pubkey":"x"}}]})", "no updater pubkey"},
      {R"({"plugins":{"updater":{"pubKey":"x"}}})", "no updater pubkey"},
      {config_with("\"" + encode64(kTestKeyFile) +
                   "\""  // the last of two keys must not win
                   R"(,"pubkey":"x")"),
       "duplicate key"},
      {config_with("\"not base64\""), "invalid base64"},
      {config_with("\"" + encode64("\xc0\xaf") + "\""), "invalid UTF-8"},
      {config_with("\"" + encode64("one line") + "\""), std::string(kInvalidEncoding)},
      {R"({"plugins":)", "parse error at line 1, column 12"},
  };
  for (const Case& c : cases) {
    Result<UpdaterKey> refused = updater_key_from(c.configuration);
    ASSERT_FALSE(refused.ok()) << c.configuration;
    // Only the start is compared, so a reader may add details after it.
    EXPECT_TRUE(refused.error().text.starts_with(c.error)) << refused.error().text;
  }
}

TEST(UpdaterKey, EmbeddedConfigurationHoldsTheProfilesKey) {
  Result<UpdaterKey> key = load_updater_key();
  ASSERT_TRUE(key.ok()) << key.error().text;
  // As a string_view the profile is compared by its characters, not by its address.
  if (std::string_view(config::kProfile) == "test") {
    EXPECT_EQ(*key, test_key());
  } else {
    // A key whose secret half is committed never reaches a release build.
    EXPECT_NE(key->public_key, test_key().public_key);
  }
}

}  // namespace
}  // namespace qor
