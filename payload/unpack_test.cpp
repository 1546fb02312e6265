/*
 * Each unpacking test builds a small installer file in a temporary directory, reads it back with
 * read_payload, unpacks it into a folder beside it and checks the files, the progress reports or
 * the error. The data region comes from helpers here: stored_form lays the bytes out and compress
 * wraps them in one zstd frame, so a mistake in the unpacker cannot cancel itself out. The fixture
 * keeps the target folder and the collected reports, which add up over repeated unpack calls
 * within one test. The group sums and the byte-plane transform are tested directly, without any
 * file.
 */
#include "payload/unpack.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <fstream>
#include <sstream>

#include "common/text.h"
#include "payload/byte_planes.h"
#include "payload/payload.h"
#include "payload/test_bytes.h"

namespace qor {
namespace {

constexpr uint64_t kMiB = 1048576;

// The stored form written straight from the format's formula, independent of the unpacker.
std::string stored_form(const std::string& bytes, std::optional<uint64_t> floats_from) {
  // A file without a float section is stored as it is. An offset equal to the file size is also
  // allowed and gives an empty section, while a larger one would make substr throw.
  if (!floats_from) return bytes;
  std::string out = bytes.substr(0, *floats_from);
  // Pieces are counted from the start of the float section, not of the file: with an offset of 64
  // the first piece covers bytes 64 to kMiB + 63.
  for (size_t at = *floats_from; at < bytes.size(); at += kMiB) {
    std::string piece = bytes.substr(at, kMiB);
    // k is the number of whole 4-byte words, so each of the four planes is k bytes long and up to
    // three bytes are left as a tail.
    size_t k = piece.size() / 4;
    std::string planes(piece.size(), '\0');
    // Byte j of word i goes to j * k + i. For the bytes 1 to 8, k is 2 and the result is 1 5 2 6 3
    // 7 4 8.
    for (size_t j = 0; j < 4; ++j)
      for (size_t i = 0; i < k; ++i) planes[j * k + i] = piece[4 * i + j];
    for (size_t t = 4 * k; t < piece.size(); ++t) planes[t] = piece[t];
    out += planes;
  }
  return out;
}

// ZSTD_compressBound gives room for the worst case, so the one-shot call cannot run out of output,
// and the string is then cut to the real frame length.
std::string compress(const std::string& content, int level = 3) {
  std::string out(ZSTD_compressBound(content.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), level);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

using test::pattern;

struct Progress {
  std::string step;
  uint64_t done, total;
};

class Unpack : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory carries the test's name, so that tests of this fixture running at the same
    // time do not delete each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           path_from_text(std::string("qor-unpack-test-") +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed skips TearDown, so leftovers are removed before the test starts.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The target folder is only named here, not created: unpacking has to create it. Tests that
    // need something in it beforehand create it themselves.
    folder_ = dir_ / "out";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // An installer file: image, index, the given data region, trailer; read back by the reader.
  Payload payload(const std::vector<Entry>& files, const std::string& data) {
    Index index;
    index.version = "1.0.0";
    index.files = files;
    std::string json = write_index(index);
    std::string image = "MZ fake image";
    // The image length doubles as the offset of the index, because the index follows the image
    // directly. The lengths must match the parts written below, or the reader would cut the file
    // in the wrong places.
    auto trailer = encode_trailer(Trailer{image.size(), json.size(), data.size(), false});
    auto path = dir_ / "setup.exe";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // read_payload opens the same path.
    std::ofstream(path, std::ios::binary)
        << image << json << data << std::string(reinterpret_cast<const char*>(trailer.data()), trailer.size());
    auto read = read_payload(path);
    EXPECT_TRUE(read.ok() && read->has_value());
    return **read;
  }

  // Files with their content; the data region is their stored form in one frame.
  struct File {
    Entry entry;
    std::string content;
  };
  std::string stored(const std::vector<File>& files) {
    std::string all;
    // The files follow each other in index order with nothing between them; only the sizes in the
    // index tell where one ends. Each file is transformed on its own, so no piece spans two files.
    for (const auto& f : files) all += stored_form(f.content, f.entry.floats_from);
    return all;
  }
  static std::vector<Entry> entries(const std::vector<File>& files) {
    std::vector<Entry> out;
    for (const auto& f : files) out.push_back(f.entry);
    return out;
  }

  UnpackOutcome unpack(const Payload& p) {
    return unpack_payload(p, folder_, [this](std::string_view step, uint64_t done, uint64_t total) {
      // The step arrives as a view, so it is copied into a string that stays valid after the
      // callback returns.
      reports_.push_back({std::string(step), done, total});
    });
  }

  std::string read_back(const std::string& rel) {
    std::ifstream in(folder_ / path_from_text(rel), std::ios::binary);
    EXPECT_TRUE(in.good()) << rel;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_, folder_;
  std::vector<Progress> reports_;
};

// Only the exact path "qor.exe" is the program and only the prefix "model/" is the model; another
// case, another folder or a bare "model" falls into the base group. In the last check, UINT64_MAX
// - 1 plus 5 would wrap to 3.
TEST(GroupSizes, ClassifiesByExactPathAndKeepsFirstSeenOrder) {
  EXPECT_EQ(step_of({"qor.exe", 1, {}}), "program");
  EXPECT_EQ(step_of({"bin/qor.exe", 1, {}}), "base");
  EXPECT_EQ(step_of({"QOR.exe", 1, {}}), "base");
  EXPECT_EQ(step_of({"model/x", 1, {}}), "model");
  EXPECT_EQ(step_of({"Model/x", 1, {}}), "base");
  EXPECT_EQ(step_of({"model", 1, {}}), "base");

  std::vector<Entry> files = {{"model/a", 5, {}}, {"x", 7, {}}, {"model/b", 11, {}}, {"qor.exe", 13, {}}, {"y", 0, {}}};
  // The model group adds 5 and 11 although another file stands between them, and it stays first
  // because its first file came first. The empty file "y" adds 0 to the base group's 7.
  EXPECT_EQ(group_sizes(files), (std::vector<GroupSize>{{"model", 16}, {"base", 7}, {"program", 13}}));
  EXPECT_TRUE(group_sizes({}).empty());
  // Sizes from a hostile index: the sum saturates instead of wrapping.
  EXPECT_EQ(group_sizes({{"a", UINT64_MAX - 1, {}}, {"b", 5, {}}}), (std::vector<GroupSize>{{"base", UINT64_MAX}}));
}

TEST(BytePlanes, SmallPiecesFollowTheFormula) {
  const unsigned char in[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  unsigned char out[9] = {};
  // Two words, 1 2 3 4 and 5 6 7 8: the first plane takes their first bytes, 1 and 5, the next one
  // 2 and 6, and so on.
  to_byte_planes(in, out, 8);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 8), (std::vector<unsigned char>{1, 5, 2, 6, 3, 7, 4, 8}));
  to_byte_planes(in, out, 9);  // the ninth byte is a tail, copied
  EXPECT_EQ(std::vector<unsigned char>(out, out + 9), (std::vector<unsigned char>{1, 5, 2, 6, 3, 7, 4, 8, 9}));
  to_byte_planes(in, out, 5);  // one word: each plane is one byte, so the order stays
  EXPECT_EQ(std::vector<unsigned char>(out, out + 5), (std::vector<unsigned char>{1, 2, 3, 4, 5}));
  // Three bytes hold no whole word, so the planes are empty and the whole input is a tail.
  to_byte_planes(in, out, 3);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 3), (std::vector<unsigned char>{1, 2, 3}));
  unsigned char back[9] = {};
  const unsigned char stored[9] = {1, 5, 2, 6, 3, 7, 4, 8, 9};
  from_byte_planes(stored, back, 9);
  EXPECT_EQ(std::vector<unsigned char>(back, back + 9), std::vector<unsigned char>(in, in + 9));
}

// The order of the files matters here: the model and base groups are left and entered again, which
// shows that each group's count goes on from where it stopped.
TEST_F(Unpack, RestoresEveryKindOfFileAndReportsEachPiece) {
  std::vector<File> files = {
      {{"model/weights.bin", kMiB + 64 + 5, 64}, pattern(kMiB + 64 + 5, 1)},  // a full piece, then 5 bytes
      {{"qor.exe", 2 * kMiB + 3, {}}, pattern(2 * kMiB + 3, 2)},
      {{"empty.txt", 0, {}}, ""},
      {{"a/b/c/deep.dat", 10, 0}, pattern(10, 3)},     // all float section, tail of 2
      {{"model/all-plain.bin", 7, 7}, pattern(7, 4)},  // float section empty
      {{"model/three.bin", 3, 0}, pattern(3, 5)},      // a piece under 4 bytes stays as it is
      {{"я/файл.txt", 100, {}}, pattern(100, 6)},
  };
  Payload p = payload(entries(files), compress(stored(files)));
  UnpackOutcome outcome = unpack(p);
  ASSERT_TRUE(outcome.ok()) << outcome.error->text;
  for (const auto& f : files) EXPECT_EQ(read_back(f.entry.path), f.content) << f.entry.path;

  // The model total is kMiB + 69 for the weights plus 7 and 3 for the small files; the base total
  // is 0 + 10 + 100.
  uint64_t model = kMiB + 69 + 7 + 3, program = 2 * kMiB + 3, base = 110;
  // The first group is announced once at 0, and then there is one report for each piece written.
  // The weights give 64 plain bytes, a full float piece and the last 5 bytes; the program gives
  // two full pieces and 3 bytes. The empty file gives no report, and "program" and "base" have no
  // opening zero.
  std::vector<Progress> expected = {
      {"model", 0, model},           {"model", 64, model},       {"model", kMiB + 64, model},
      {"model", kMiB + 69, model},   {"program", kMiB, program}, {"program", 2 * kMiB, program},
      {"program", program, program}, {"base", 10, base},         {"model", kMiB + 76, model},
      {"model", model, model},       {"base", base, base},
  };
  // The lengths must agree before the loop, which indexes both lists.
  ASSERT_EQ(reports_.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(reports_[i].step, expected[i].step) << i;
    EXPECT_EQ(reports_[i].done, expected[i].done) << i;
    EXPECT_EQ(reports_[i].total, expected[i].total) << i;
  }
}

// With no files there is no first group to announce, so even the opening report is absent. The
// data region is still a valid frame that holds zero bytes.
TEST_F(Unpack, EmptyIndexWithEmptyFrameSucceedsSilently) {
  UnpackOutcome outcome = unpack(payload({}, compress("")));
  EXPECT_TRUE(outcome.ok());
  EXPECT_TRUE(reports_.empty());
}

// Bytes behind the end of the first frame are ignored, whether they form another frame or not.
// Extra content inside the first frame is an error instead, as the "runs on" cases below show.
TEST_F(Unpack, ReadsOnlyTheFirstFrame) {
  std::vector<File> files = {{{"f", 5, {}}, "hello"}};
  UnpackOutcome outcome = unpack(payload(entries(files), compress("hello") + compress("more data") + "junk"));
  ASSERT_TRUE(outcome.ok()) << outcome.error->text;
  EXPECT_EQ(read_back("f"), "hello");
}

TEST_F(Unpack, OverwritesAFileThatIsThere) {
  std::filesystem::create_directories(folder_);
  // The old content is longer than the new one, so a write that did not truncate the file would
  // leave its tail after "hello".
  std::ofstream(folder_ / "f", std::ios::binary) << "a much longer old content";
  UnpackOutcome outcome = unpack(payload({{"f", 5, {}}}, compress("hello")));
  ASSERT_TRUE(outcome.ok()) << outcome.error->text;
  EXPECT_EQ(read_back("f"), "hello");
}

// A frame with a checksum, less its last `cut` bytes: cut inside the checksum, every file byte
// comes out and then the frame stops.
std::string frame_cut_after_content(const std::string& content, size_t cut = 2) {
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(content.size()), '\0');
  size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), content.data(), content.size());
  EXPECT_FALSE(ZSTD_isError(n));
  // The checksum is the last 4 bytes of the frame, so a cut of 2 leaves half of it and all the
  // content blocks. A cut of 0 gives the complete frame.
  out.resize(n - cut);
  return out;
}

// A frame that declares a window of 2^28 bytes: no content size, so the window is not shrunk.
std::string frame_with_large_window(const std::string& content) {
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, 28);
  std::string out(ZSTD_compressBound(content.size()) + 64, '\0');
  ZSTD_inBuffer in{content.data(), content.size(), 0};
  ZSTD_outBuffer dst{out.data(), out.size(), 0};
  // Feeding the input with ZSTD_e_continue starts the frame before its length is known. If the
  // first call were ZSTD_e_end, zstd would take the input size as the content size and choose a
  // smaller window for these few bytes.
  size_t left = ZSTD_compressStream2(cctx.get(), &dst, &in, ZSTD_e_continue);
  EXPECT_FALSE(ZSTD_isError(left));
  left = ZSTD_compressStream2(cctx.get(), &dst, &in, ZSTD_e_end);
  EXPECT_EQ(left, 0u);
  out.resize(dst.pos);
  return out;
}

// A mismatch between the frame's content and the index gives the "damaged" message, while an error
// met in decoding the frame gives the "not unpacked" message with the error's text after it.
TEST_F(Unpack, RefusesDataThatDoesNotFitTheIndex) {
  const std::string damaged = "Установщик повреждён (";
  std::string hello = compress("hello");
  std::string big = pattern(300000, 9);
  std::string big_frame = compress(big, 1);
  // Compressible content with a checksum: a flipped byte breaks either a block or the checksum.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7 % 1000) + "\n";
  std::string bad = frame_cut_after_content(text, 0);
  // XOR with a non-zero value is sure to change the byte. Where the decoder notices it depends on
  // the compressed layout, so this case leaves the error text open.
  bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x55);

  struct Case {
    const char* name;
    std::vector<Entry> files;
    std::string data;
    ErrorKind kind;
    std::string text;     // exact error text; empty to check the kind only
    std::string message;  // how the user's message starts
  };
  // The sizes differ by as little as one byte: "hello" decodes to 5 bytes, so an index of 4 runs
  // on and an index of 6 falls short. In "cut after the files" all 5 bytes arrive, yet unpacking
  // fails because the frame has not ended.
  std::vector<Case> cases = {
      {"runs on",
       {},
       compress("x"),
       ErrorKind::InvalidData,
       "the data runs on past the files the index names",
       damaged},
      {"runs on by a byte",
       {{"f", 4, {}}},
       hello,
       ErrorKind::InvalidData,
       "the data runs on past the files the index names",
       damaged},
      {"short", {{"f", 6, {}}}, hello, ErrorKind::InvalidData, "the data ends before the files do", damaged},
      {"cut in the middle",
       {{"f", big.size(), {}}},
       big_frame.substr(0, big_frame.size() / 2),
       ErrorKind::InvalidData,
       "the data ends before the files do",
       damaged},
      {"cut in the header",
       {{"f", 1, {}}},
       hello.substr(0, 3),
       ErrorKind::InvalidData,
       "the data ends before the files do",
       damaged},
      {"cut after the files",
       {{"f", 5, {}}},
       frame_cut_after_content("hello"),
       ErrorKind::UnexpectedEnd,
       "incomplete frame",
       "Файлы не распаковались: incomplete frame"},
      {"not zstd",
       {{"f", 5, {}}},
       "hello, not a frame",
       ErrorKind::Other,
       "Unknown frame descriptor",
       "Файлы не распаковались: Unknown frame descriptor"},
      {"corrupt", {{"f", text.size(), {}}}, bad, ErrorKind::Other, "", "Файлы не распаковались: "},
      {"window above 2^27",
       {{"f", 5, {}}},
       frame_with_large_window("hello"),
       ErrorKind::Other,
       "Frame requires too much memory for decoding",
       "Файлы не распаковались: Frame requires too much memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a target folder, so files written by an earlier case cannot affect
    // it.
    std::filesystem::remove_all(folder_);
    UnpackOutcome outcome = unpack(payload(c.files, c.data));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error->kind, c.kind) << outcome.error->text;
    EXPECT_FALSE(outcome.error->is_os());
    if (!c.text.empty()) {
      EXPECT_EQ(outcome.error->text, c.text);
    }
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // message is left unchecked.
    EXPECT_EQ(outcome.message.rfind(c.message, 0), 0u) << outcome.message;
  }
}

TEST_F(Unpack, PayloadWithoutDataReportsTheFirstGroupThenFails) {
  UnpackOutcome outcome = unpack(payload({{"qor.exe", 5, {}}}, ""));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error->text, "this file carries no data to unpack");
  EXPECT_EQ(
      outcome.message.rfind("Установщик повреждён (this file carries no data to unpack). Скачайте его заново: ", 0),
      0u);
  // The opening report comes before the data is looked at, so a payload with no data still reports
  // its first group once.
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].step, "program");
  EXPECT_EQ(reports_[0].total, 5u);
}

TEST_F(Unpack, RefusesAnUnsafePathThatBypassedTheReader) {
  Payload p = payload({{"f", 5, {}}}, compress("hello"));
  // The path is changed in memory after reading, so the unpacker's own check has to refuse it.
  // From the target folder it leads to "escaped" in the test directory, which must not appear.
  p.index.files[0].path = "../escaped";
  UnpackOutcome outcome = unpack(p);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error->text, "unsafe path");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "escaped"));
}

TEST_F(Unpack, FileSystemErrorsKeepTheSystemCode) {
  // A file stands where the entry needs a folder.
  std::filesystem::create_directories(folder_);
  // With "a" being a plain file, the folder for "a/b" cannot be made. The frame itself is valid,
  // so the error must come from the file system and carry its code.
  std::ofstream(folder_ / "a") << "x";
  UnpackOutcome outcome = unpack(payload({{"a/b", 5, {}}}, compress("hello")));
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error->is_os()) << outcome.error->text;
  EXPECT_EQ(outcome.message.rfind("Файлы не распаковались", 0), 0u) << outcome.message;
}

}  // namespace
}  // namespace qor
