#include "payload/decode_ahead.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <fstream>

#include "common/text.h"

namespace qor {
namespace {

constexpr size_t kBlock = DecodeAhead::kBlock;

std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Runs of equal bytes keep the frame small; the low bits keep every block different.
    s[i] = static_cast<char>((x >> 28) + (i >> 12));
  }
  return s;
}

class DecodeAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            path_from_text(std::string("qor-decode-ahead-") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { std::filesystem::remove(path_); }

  // The frame of `content`, cut to `keep` bytes when given, behind a few bytes of something else.
  DecodeAhead open(const std::string& content, std::optional<size_t> keep = std::nullopt, size_t blocks = 2) {
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    size_t n = ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), 1);
    EXPECT_FALSE(ZSTD_isError(n));
    frame.resize(keep.value_or(n));
    std::ofstream(path_, std::ios::binary) << "head" << frame;
    Result<FrameReader> reader = FrameReader::open(path_, 4, frame.size());
    EXPECT_TRUE(reader.ok());
    return DecodeAhead(std::move(*reader), blocks);
  }

  std::filesystem::path path_;
};

// Whatever the sizes asked for, the bytes come in order and whole, across block boundaries.
// Streams that end one byte inside a block, exactly at its end (the decoder learns of the end
// only from the next, empty block), one byte past it, and well past the ring's two blocks.
TEST_F(DecodeAheadTest, GivesTheStreamInOrderWhateverTheSizesAsked) {
  for (size_t length : {kBlock - 1, kBlock, kBlock + 1, 2 * kBlock, 3 * kBlock + 12345})
    for (size_t ask : {size_t{1} << 12 | 1, kBlock - 1, kBlock, kBlock + 1}) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", ask " << ask);
      const std::string content = noise(length, 7);
      DecodeAhead ahead = open(content);
      std::string got;
      for (;;) {
        Result<std::span<const unsigned char>> view = ahead.next(ask);
        ASSERT_TRUE(view.ok()) << view.error().text;
        if (view->empty()) break;
        ASSERT_LE(view->size(), ask);
        got.append(reinterpret_cast<const char*>(view->data()), view->size());
      }
      EXPECT_TRUE(got == content) << "got " << got.size() << " of " << content.size() << " bytes";
      Result<std::span<const unsigned char>> after = ahead.next(1);
      ASSERT_TRUE(after.ok());
      EXPECT_TRUE(after->empty());
    }
}

TEST_F(DecodeAheadTest, ReadFillsAcrossBlocksAndStopsShortAtTheEnd) {
  const std::string content = noise(kBlock + 100, 3);
  DecodeAhead ahead = open(content);
  std::string out(content.size() + 50, '\0');
  Result<size_t> got = ahead.read(reinterpret_cast<unsigned char*>(out.data()), out.size());
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(*got, content.size());
  EXPECT_TRUE(out.substr(0, content.size()) == content);
}

// A cut frame: every byte decoded before the cut comes first, then the error, and it stays.
TEST_F(DecodeAheadTest, ACutFrameGivesItsBytesThenTheError) {
  const std::string content = noise(4 * kBlock, 11);
  std::string frame(ZSTD_compressBound(content.size()), '\0');
  size_t n = ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), 1);
  DecodeAhead ahead = open(content, n - 1000);
  std::string got;
  std::optional<Error> error;
  while (!error) {
    Result<std::span<const unsigned char>> view = ahead.next(kBlock);
    if (!view) {
      error = view.error();
      break;
    }
    ASSERT_FALSE(view->empty()) << "a cut frame ended as if whole";
    got.append(reinterpret_cast<const char*>(view->data()), view->size());
  }
  EXPECT_TRUE(is_incomplete_frame(*error)) << error->text;
  EXPECT_GT(got.size(), 2 * kBlock);
  EXPECT_TRUE(got == content.substr(0, got.size()));
  EXPECT_FALSE(ahead.next(1).ok());
}

// The caller stops early (a write failed) while the decoder waits for a free block: the
// destructor ends the decoder instead of waiting for the rest of the frame.
TEST_F(DecodeAheadTest, ACallerThatStopsEarlyEndsTheDecoder) {
  const std::string content = noise(16 * kBlock, 5);
  {
    DecodeAhead ahead = open(content);
    Result<std::span<const unsigned char>> view = ahead.next(10);
    ASSERT_TRUE(view.ok());
    ASSERT_EQ(view->size(), 10u);
  }
  SUCCEED() << "the destructor returned";
}

}  // namespace
}  // namespace qor
