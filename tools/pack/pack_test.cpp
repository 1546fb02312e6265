/*
 * Checks the pieces that pack is built from without running its commands: float rules, the listing
 * of a product folder, minisign keys and signatures, the updater key inside a setup, and the
 * WinGet texts. The folder tests work on real files in a temporary folder that the fixture makes
 * anew for each test. The key and signature tests share one fixed key pair, and what the signer
 * makes is fed to SignatureCheck, so that both sides are held to one format.
 */
#include <gtest/gtest.h>

#include <gcrypt.h>

#include <fstream>

#include "common/text.h"
#include "fetch/base64.h"
#include "fetch/signature_check.h"
#include "payload/sha256.h"
#include "tools/pack/making/float_rule.h"
#include "tools/pack/making/product_folder.h"
#include "tools/pack/making/winget.h"
#include "tools/pack/signing/gcrypt_init.h"
#include "tools/pack/signing/minisign_key.h"
#include "tools/pack/signing/minisign_signer.h"
#include "tools/pack/signing/setup_key.h"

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
  // Refused in turn: no "=", no pattern, no offset, a negative offset, and one that is not whole.
  for (const char* bad : {"model/*.bin", "=4", "x=", "x=-1", "x=1.5"}) EXPECT_FALSE(parse_float_rule(bad).ok()) << bad;

  std::vector<FloatRule> rules = {{"model/big.bin", 0}, {"model/*.bin", 64}};
  // This 10-byte file fits both rules. Were the second one taken, its offset 64 would lie past the
  // end and give an error, so the 0 shows that the first match decides.
  EXPECT_EQ(*floats_from(rules, "model/big.bin", 10), 0u);
  // An offset equal to the size is still accepted; 64 in a file of 64 bytes is the end, not past
  // it.
  EXPECT_EQ(*floats_from(rules, "model/w.bin", 64), 64u);
  // A file that no rule matches is not an error: the result is ok and holds no value.
  EXPECT_FALSE(floats_from(rules, "base/w.bin", 100)->has_value());
  auto past = floats_from(rules, "model/small.bin", 10);
  ASSERT_FALSE(past.ok());
  EXPECT_NE(past.error().text.find("model/small.bin (10 bytes)"), std::string::npos);
}

TEST(ProductFolder, NamesWindowsCannotHoldAreRefused) {
  for (const char* bad : {"con", "NUL.txt", "com1", "Lpt9.log", "a.", "a ", "a|b", "a?b", "a*", "a\"b", "a<b",
                          "tab\there", "com0", "LONGFI~1.TXT", "progra~2"}) {
    EXPECT_NE(windows_name_problem(bad), "") << bad;
  }
  // Near misses of the names above. LONGFILE~1 has ten characters before the dot, too many for an
  // 8.3 name, "~1" has nothing before the tilde, and "a~b" has no digit after it.
  for (const char* good :
       {"console", "com10", "nul_", ".hidden", "файл.txt", "a b", "a~b.txt", "~1.txt", "LONGFILE~1.TXT"}) {
    EXPECT_EQ(windows_name_problem(good), "") << good;
  }
}

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / path_from_text("qor-pack-folder-test");
    // A run that was killed skips TearDown, so its leftovers are cleared here before they can show
    // up in a listing.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void put(const std::string& rel, const std::string& bytes) {
    auto p = dir_ / path_from_text(rel);
    std::filesystem::create_directories(p.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before a listing asks for the size.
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
  // The order is by byte value, not by alphabet: "Z" (0x5A) comes before "m" (0x6D). The empty
  // folder leaves no entry.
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
  EXPECT_NE(twins.error().text.find("are one file on Windows"), std::string::npos) << twins.error().text;
  std::filesystem::remove_all(dir_);
  std::filesystem::remove_all(dir_);
  put("a\\b", "1");  // a backslash is a separator on Windows
  EXPECT_FALSE(list_product_files(dir_).ok());
  std::filesystem::remove_all(dir_);
  put("x", "1");
  // The target is relative to the link's own folder, so the link leads to the existing file x; it
  // is refused for being a link, not for being broken.
  std::filesystem::create_symlink("x", dir_ / "link");
  auto link = list_product_files(dir_);
  ASSERT_FALSE(link.ok());
  EXPECT_NE(link.error().text.find("symbolic link"), std::string::npos);
#endif
  // A missing folder is an error, not an empty list.
  EXPECT_FALSE(list_product_files(dir_ / "missing").ok());
}

TEST_F(Folder, RefusesTheInstallsOwnNamesInAnyLetterCase) {
  // The second name makes uninstall.exe a folder, so the first part of a path is what counts,
  // whether it is a file or holds others.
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
  // The same names deeper in the tree, or with something added to them, do not clash with the
  // install's own and must all be listed.
  put("qor.exe", "x");
  put("bin/uninstall.exe", "y");
  put("uninstall.exe.bak", "z");
  put("a/~setup-new/b", "w");
  auto files = list_product_files(dir_);
  ASSERT_TRUE(files.ok()) << files.error().text;
  EXPECT_EQ(files->size(), 4u);
}

// The committed test updater key (no password), as stock minisign wrote it.
constexpr char kTestSecretKey[] =
    "untrusted comment: minisign encrypted secret "
    "key\nRWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAZck0kcsU6QZgbEEs75rB5zbqkvvTP1kbMMpLV"
    "QbUqvmKWMZLhllgB31E8LjAw5xhJrTheyJAXHmW4ojlGwP6lJE+nYr9tgnHAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";
constexpr char kTestPublicKey[] =
    "untrusted comment: minisign public key "
    "6E914CB9134C965\nRWRlyTSRyxTpBn1E8LjAw5xhJrTheyJAXHmW4ojlGwP6lJE+nYr9tgnH\n";

TEST(SecretKey, ScryptParametersAreLibsodiumsForMinisignsLimits) {
  // minisign's defaults: opslimit 2^25, memlimit 2^30 give N = 2^20, r = 8, p = 1 (1 GiB).
  ScryptParameters s = scrypt_parameters(33554432, 1073741824);
  // scrypt needs 128 * N * r bytes: 128 * 2^20 * 8 = 2^30, the whole memory limit.
  EXPECT_EQ(s.n_log2, 20);
  EXPECT_EQ(s.r, 8u);
  EXPECT_EQ(s.p, 1u);
  // Few operations for much memory: N from the operations, p = 1.
  s = scrypt_parameters(524288, 1073741824);
  // scrypt's work is counted as 4 * N * r * p, so 2^19 operations with r = 8 and p = 1 give N =
  // 2^19 / 32 = 2^14.
  EXPECT_EQ(s.n_log2, 14);
  EXPECT_EQ(s.p, 1u);
  // Little memory for many operations: N from the memory, p takes up the rest.
  s = scrypt_parameters(33554432, 16777216);
  // Memory gives N = 2^24 / (128 * 8) = 2^14, and the operations left over give p = 2^25 / (4 *
  // 2^14 * 8) = 64.
  EXPECT_EQ(s.n_log2, 14);
  EXPECT_EQ(s.p, 64u);
}

TEST(SecretKey, TheTestKeyOpensAndItsPublicHalfIsThePublishedOne) {
  auto file = parse_secret_key_file(kTestSecretKey);
  ASSERT_TRUE(file.ok()) << file.error().text;
  EXPECT_FALSE(file->encrypted);
  auto key = open_secret_key(*file, std::nullopt);
  ASSERT_TRUE(key.ok()) << key.error().text;
  auto published = parse_public_key(kTestPublicKey);
  ASSERT_TRUE(published.ok());
  EXPECT_EQ(key->public_key(), *published);
}

TEST(SecretKey, MalformedFilesAreRefused) {
  std::string line = std::string(kTestSecretKey).substr(std::string(kTestSecretKey).find('\n') + 1);
  line.pop_back();
  auto bytes = base64_decode(line);
  ASSERT_TRUE(bytes.ok());
  auto with = [&](size_t at, char c) {
    std::string b = *bytes;
    b[at] = c;
    return "untrusted comment: x\n" + base64_encode(b) + "\n";
  };
  // In turn: an empty file, no comment line, a key that lacks its first four characters, a line
  // too many, and one changed byte in each of the three algorithm ids at the start.
  for (const std::string& bad : {std::string(""), line, "untrusted comment: x\n" + line.substr(4) + "\n",
                                 std::string(kTestSecretKey) + "more\n", with(1, 'D'), with(2, 'A'), with(5, '3')}) {
    EXPECT_FALSE(parse_secret_key_file(bad).ok()) << bad;
  }
  // A changed key byte under a checksum that is not zero: damaged.
  std::string b = *bytes;
  // In minisign's layout 54 bytes of ids, salt and limits come first, then 8 of key id and 64 of
  // secret key, so 54 + 72 is the first byte of the checksum and 54 + 20 lies inside the secret
  // key.
  b[54 + 72] = 1;
  b[54 + 20] ^= 1;
  auto damaged = parse_secret_key_file("untrusted comment: x\n" + base64_encode(b) + "\n");
  // The damage is found on opening, not on parsing, which has to succeed here for the next check
  // to mean anything.
  ASSERT_TRUE(damaged.ok());
  EXPECT_FALSE(open_secret_key(*damaged, std::nullopt).ok());
}

TEST(Signer, WhatItSignsTheSetupsCheckAcceptsAndATamperedCommentNot) {
  auto key = open_secret_key(*parse_secret_key_file(kTestSecretKey), std::nullopt);
  ASSERT_TRUE(key.ok());
  const std::string data = "the bytes of an installer";
  std::array<uint8_t, 64> digest{};
  {
    // BLAKE2b-512 of the data, by the setup's own check's digest: feed it and sign what it hashed.
    ensure_gcrypt();
    gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), data.data(), data.size());
  }
  auto text = minisign_text(*key, digest, "x", "timestamp:1\tfile:a.exe\thashed\tversion:1.2.3");
  ASSERT_TRUE(text.ok()) << text.error().text;
  auto check = SignatureCheck::prepare(base64_encode(*text), key->public_key());
  ASSERT_TRUE(check.ok()) << check.error().text;
  check->feed(data.data(), data.size());
  ASSERT_TRUE(check->finish().ok());
  EXPECT_EQ(check->signed_version(), "1.2.3");

  std::string tampered = *text;
  // The new text has the same 13 characters' length and the data stays as it was, so nothing but
  // the signature over the trusted comment can catch the change.
  tampered.replace(tampered.find("version:1.2.3"), 13, "version:1.2.4");
  auto other = SignatureCheck::prepare(base64_encode(tampered), key->public_key());
  // Preparing still succeeds; the refusal comes from finish, so a caller must not act on the
  // signed version before that.
  ASSERT_TRUE(other.ok());
  other->feed(data.data(), data.size());
  EXPECT_FALSE(other->finish().ok());
  // Each comment of a minisign text takes one line, so a line break inside it would shift the
  // lines that follow.
  EXPECT_FALSE(minisign_text(*key, digest, "x", "two\nlines").ok());
}

TEST(SetupKey, ExactlyOneUpdaterKeyMustBeInTheImage) {
  auto published = parse_public_key(kTestPublicKey);
  ASSERT_TRUE(published.ok());
  const std::string pubkey = base64_encode(kTestPublicKey);
  // The lengths are given because the texts hold zero bytes, at which a plain literal would end.
  // The blanks and the line break around the colon must not hide the key either.
  auto found =
      updater_key_in_image(std::string("MZ\0\0", 4) + std::string("{\"plugins\": {\"updater\": {\"pubkey\" :\n \"") +
                           pubkey + "\", \"endpoints\": []}}}" + std::string("\0tail", 5));
  ASSERT_TRUE(found.ok()) << found.error().text;
  EXPECT_EQ(*found, *published);
  EXPECT_FALSE(updater_key_in_image("MZ no configuration \"pubkey\": 12").ok());
  EXPECT_FALSE(updater_key_in_image("\"pubkey\": \"bm90IGEga2V5\"").ok());
  std::string fresh = "untrusted comment: other\nRWQBAgMEBQYHCH1E8LjAw5xhJrTheyJAXHmW4ojlGwP6lJE+nYr9tgnH\n";
  // The second key has to be readable by itself, or the refusal below could come from a bad key
  // instead of from their number.
  ASSERT_TRUE(parse_public_key(fresh).ok());
  auto two = updater_key_in_image("\"pubkey\":\"" + pubkey + "\" \"pubkey\":\"" + base64_encode(fresh) + "\"");
  ASSERT_FALSE(two.ok());
  EXPECT_NE(two.error().text.find("more than one"), std::string::npos);
  // The id is padded to 16 digits; the comment line of the key file leaves out the leading zero.
  EXPECT_EQ(key_id_text(published->key_id), "06E914CB9134C965");
}

TEST(Winget, ValuesAreQuotedSoThatVersionsStayStrings) {
  EXPECT_EQ(yaml_string("1.10"), "\"1.10\"");
  EXPECT_EQ(yaml_string("a\"b\\c\n"), "\"a\\\"b\\\\c\\x0A\"");
  WingetManifests m =
      winget_manifests({"Verrin.QOR", "1.10", "https://h/x.exe", std::string(64, 'a'), "MIT", "Оверлей"});
  EXPECT_EQ(m.locale_file, "Verrin.QOR.locale.ru-RU.yaml");
  EXPECT_NE(m.installer.find("InstallerSha256: " + std::string(64, 'A')), std::string::npos);
  EXPECT_NE(m.locale.find("ShortDescription: \"Оверлей\""), std::string::npos);
}

}  // namespace
}  // namespace qor::pack
