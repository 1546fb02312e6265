// Signatures made by the real minisign CLI (tests/signatures/make_samples.sh, run by CTest
// before this test): the committed test key and a key made at test time.
#include "fetch/signature_check.h"

#include <gtest/gtest.h>

#include "common/file.h"
#include "fetch/base64.h"
#include "fetch/test_support.h"

namespace qor {
namespace {

using testing::encode64;
using testing::read_file;
using testing::signature_samples;

// Loads file.bin and the committed test key afresh for each test. Signatures are named without
// their ".txt", keys with their ".pub".
class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so a missing folder shows as this
    // message and not as failed signatures.
    ASSERT_FALSE(signature_samples().empty()) << "QOR_SIGNATURE_SAMPLES is not set (CTest sets it)";
    file_ = read_file(signature_samples() / "file.bin");
    // 2.5 MiB: check_stored_file needs two full blocks of 1 MiB and a half one, and the bytes
    // changed at 1500000 and 2000000 both lie in the second.
    ASSERT_EQ(file_.size(), 2621440u);
    test_key_ = key("test.pub");
  }

  static UpdaterKey key(const char* name) {
    Result<UpdaterKey> k = parse_public_key(read_file(signature_samples() / name));
    // EXPECT, since ASSERT cannot be used in a function that returns a value; the empty key lets
    // the caller go on.
    EXPECT_TRUE(k.ok()) << name;
    return k ? *k : UpdaterKey{};
  }
  static std::string text(const std::string& name) { return read_file(signature_samples() / (name + ".txt")); }

  // Feeds the bytes in blocks of uneven sizes, as a transfer delivers them.
  static void feed_all(SignatureCheck& check, std::string_view bytes) {
    // The sizes run 1, 8, 57, 400, 2801, 19608, 6183 and so on: the + 1 keeps them from ever being
    // zero, which would loop for ever, and none is above 65537. The last block is cut to what is
    // left, so at lands exactly on the end.
    for (size_t at = 0, block = 1; at < bytes.size(); at += block, block = block * 7 % 65537 + 1) {
      block = std::min(block, bytes.size() - at);
      check.feed(bytes.data() + at, block);
    }
  }

  std::string file_;
  UpdaterKey test_key_;
};

TEST_F(SignatureTest, GoodSignaturesVerifyAndNameTheirVersion) {
  struct Case {
    const char* signature;
    const char* key;
  };
  for (Case c : {Case{"good", "test.pub"}, Case{"fresh-good", "fresh.pub"}, Case{"crlf", "test.pub"}}) {
    SCOPED_TRACE(c.signature);
    Result<SignatureCheck> check = SignatureCheck::prepare(text(c.signature), key(c.key));
    ASSERT_TRUE(check.ok()) << check.error().text;
    feed_all(*check, file_);
    EXPECT_EQ(check->signed_version(), std::nullopt) << "the comment is not trusted before the check";
    Status finished = check->finish();
    ASSERT_TRUE(finished.ok()) << finished.error().text;
    EXPECT_EQ(check->signed_version(), "1.2.3");
  }
}

TEST_F(SignatureTest, WrongKeyOrLegacyFormIsRefusedBeforeAnyByte) {
  struct Case {
    const char* signature;
    const char* key;
    std::string_view error;
  };
  // "fresh-legacy" is wrong in two ways under test.pub and must name the key, which is compared
  // first; under its own key the same text gets as far as the form.
  for (Case c : {Case{"legacy", "test.pub", kLegacySignature}, Case{"fresh-good", "test.pub", kOtherKey},
                 Case{"good", "fresh.pub", kOtherKey}, Case{"fresh-legacy", "test.pub", kOtherKey},
                 Case{"fresh-legacy", "fresh.pub", kLegacySignature}}) {
    SCOPED_TRACE(c.signature);
    Result<SignatureCheck> check = SignatureCheck::prepare(text(c.signature), key(c.key));
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error().text, c.error);
  }
}

TEST_F(SignatureTest, TamperingFailsTheVerification) {
  std::string flipped_file = file_;
  // Flips a single bit and leaves the length alone, so only the digest can show the change.
  flipped_file[1500000] ^= 0x20;
  struct Case {
    const char* signature;
    const std::string* bytes;
  };
  // All three keep a well-formed signature text, so prepare() accepts them and the failure must
  // come from finish(). The two verifications there share one error text.
  for (Case c : {Case{"flipped-signature", &file_}, Case{"flipped-comment", &file_}, Case{"good", &flipped_file}}) {
    SCOPED_TRACE(c.signature);
    Result<SignatureCheck> check = SignatureCheck::prepare(text(c.signature), test_key_);
    ASSERT_TRUE(check.ok()) << check.error().text;
    feed_all(*check, *c.bytes);
    Status finished = check->finish();
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error().text, kVerificationFailed);
    EXPECT_EQ(check->signed_version(), std::nullopt);
  }
  // A cut download fails just the same.
  Result<SignatureCheck> cut = SignatureCheck::prepare(text("good"), test_key_);
  ASSERT_TRUE(cut.ok());
  // One byte short, 2621439 of 2621440: nothing compares lengths, the digest alone differs.
  feed_all(*cut, std::string_view(file_).substr(0, file_.size() - 1));
  EXPECT_FALSE(cut->finish().ok());
}

TEST_F(SignatureTest, SignedVersionComesFromTheVerifiedComment) {
  struct Case {
    const char* signature;
    std::optional<std::string> version;
  };
  // A comment without a version still verifies, so an empty signed_version() after success means
  // that none was named. "1.2.4" comes back as it stands: the check reports a version and compares
  // it with nothing.
  for (const Case& c :
       {Case{"no-version", std::nullopt}, Case{"other-version", "1.2.4"}, Case{"version-inside", "1.2.3"}}) {
    SCOPED_TRACE(c.signature);
    Result<SignatureCheck> check = SignatureCheck::prepare(text(c.signature), test_key_);
    ASSERT_TRUE(check.ok()) << check.error().text;
    feed_all(*check, file_);
    ASSERT_TRUE(check->finish().ok());
    EXPECT_EQ(check->signed_version(), c.version);
  }
}

TEST_F(SignatureTest, MalformedSignatureTextsAreRefusedWithTheirReason) {
  std::string good = read_file(signature_samples() / "good.minisig");
  // line1 and line2 are the offsets where the second and third lines start; the - 1 below leaves
  // out the line feed.
  size_t line1 = good.find('\n') + 1;
  size_t line2 = good.find('\n', line1) + 1;
  std::string signature_line = good.substr(line1, line2 - line1 - 1);
  // Replaces only the second line, so a refusal can come from nothing else in the text.
  auto with_line2 = [&](std::string_view bytes) {
    return good.substr(0, line1) + encode64(bytes) + "\n" + good.substr(line2);
  };
  std::string decoded = base64_decode(signature_line).value();
  // The decoded line is 74 bytes: two of algorithm, eight of key id and 64 of signature. Each copy
  // spoils one of the two algorithm letters.
  std::string other_algorithm = decoded;
  other_algorithm[1] = 'x';
  std::string other_first_byte = decoded;
  other_first_byte[0] = 'e';
  std::string no_prefix = good;
  // The search includes the line feed because "untrusted comment: " on the first line contains the
  // same words; + 1 then steps over it. The prefix is 17 characters and so is its replacement.
  no_prefix.replace(good.find("\ntrusted comment: ") + 1, 17, "trusted-comment: ");

  struct Case {
    const char* name;
    std::string text;  // the signature text as latest.json carries it
    std::string error;
  };
  // Ordered roughly as prepare() works: base64, UTF-8, then the form. "byte 61" is the value of
  // the character '=', not a position. For "three lines", rfind starts before the final line feed,
  // finds the one that ends the third line, and the fourth line is dropped.
  const Case cases[] = {
      {"not base64", text("good") + "!", "invalid base64: the length"},
      {"padding inside", "Zg==" + text("good"), "invalid base64: byte 61"},
      {"not UTF-8", encode64("\xff\xfe" + good), "invalid UTF-8 at offset 0"},
      {"three lines", encode64(good.substr(0, good.rfind('\n', good.size() - 2) + 1)), std::string(kInvalidEncoding)},
      {"blank fifth line", encode64(good + "\n"), std::string(kInvalidEncoding)},
      {"short signature line", encode64(with_line2(decoded.substr(0, 73))), std::string(kInvalidEncoding)},
      {"no trusted prefix", encode64(no_prefix), std::string(kInvalidEncoding)},
      {"other algorithm", encode64(with_line2(other_algorithm)), std::string(kUnsupportedAlgorithm)},
      {"other first algorithm byte", encode64(with_line2(other_first_byte)), std::string(kUnsupportedAlgorithm)},
      {"empty", "", std::string(kInvalidEncoding)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<SignatureCheck> check = SignatureCheck::prepare(c.text, test_key_);
    ASSERT_FALSE(check.ok());
    // Compares only the start, so a reader's message may go on with more detail.
    EXPECT_TRUE(check.error().text.starts_with(c.error)) << check.error().text;
  }
}

TEST_F(SignatureTest, StoredFileIsCheckedAgainFromItsStart) {
  std::filesystem::path path = std::filesystem::temp_directory_path() / "qor-signature-test-stored.bin";
  {
    Result<File> out = File::create_write(path);
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(out->write_all(file_.data(), file_.size()).ok());
  }
  {
    Result<File> in = File::open_read(path);
    ASSERT_TRUE(in.ok());
    std::string head(100, '\0');
    // Without the seek in check_stored_file, the digest would miss these 100 bytes and the good
    // signature would fail.
    ASSERT_TRUE(in->read_exact(head.data(), head.size()).ok());  // not at the start any more
    Status stored = check_stored_file(*in, text("good"), test_key_);
    EXPECT_TRUE(stored.ok()) << stored.error().text;
    // The same handle now stands past the start again, but the legacy form is refused before any
    // read.
    EXPECT_FALSE(check_stored_file(*in, text("legacy"), test_key_).ok());
  }
  {
    // Changed on disk after the download: the bytes kept are not the ones signed.
    std::string changed = file_;
    changed[2000000] ^= 0x01;
    Result<File> out = File::create_write(path);
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(out->write_all(changed.data(), changed.size()).ok());
    // Closed by hand: out is still in scope when the same path is opened for reading.
    out->close();
    Result<File> in = File::open_read(path);
    ASSERT_TRUE(in.ok());
    Status stored = check_stored_file(*in, text("good"), test_key_);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().text, kVerificationFailed);
  }
  {
    // A handle that cannot read: the read error is named.
    Result<File> write_only = File::create_write(path);
    ASSERT_TRUE(write_only.ok());
    // The signature is good, so prepare() passes and the error can only come from the file.
    Status stored = check_stored_file(*write_only, text("good"), test_key_);
    ASSERT_FALSE(stored.ok());
    EXPECT_TRUE(stored.error().text.starts_with("I/O error: ")) << stored.error().text;
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace qor
