/*
 * Checks how read_payload finds an index and data appended to an executable, and how
 * write_uninstaller reduces such a file to image and index. A test file is laid out as image,
 * index, data and a 32-byte trailer; a signed one goes on with zero padding and a certificate
 * table named by the image's PE security entry. A layout that is not recognised gives an ok result
 * without a payload, while a bad trailer, index or table position gives an error. The fixture
 * keeps the files in one temporary folder, emptied around each test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "common/text.h"
#include "payload/payload.h"

namespace qor {
namespace {

// Writes payload files by hand, byte by byte, without the payload writer.
class PayloadFiles : public ::testing::Test {
 protected:
  // Clears the folder first because a run that stopped early may have left files in it. The name
  // is fixed, so two tests must not run at the same time.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / path_from_text("qor-payload-test");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Low byte first on any host: 512 becomes 00 02 and six zero bytes.
  static std::string u64(uint64_t v) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
  }
  // Checks nothing, which lets tests state offsets that contradict the file. Three 8-byte numbers
  // and an 8-character magic make 32 bytes.
  static std::string trailer(uint64_t io, uint64_t il, uint64_t dl, const char* magic) {
    return u64(io) + u64(il) + u64(dl) + magic;
  }
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    auto p = dir_ / name;
    // The stream is a temporary, so it is closed before the path is returned and a reader sees the
    // bytes. An existing file of that name is replaced.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Builds a consistent file: the image starts at 0, so its size is also the index offset.
  std::filesystem::path payload(const std::string& image, const std::string& index, const std::string& data,
                                const char* magic = "OVOPACK1") {
    return write("p.exe", image + index + data + trailer(image.size(), index.size(), data.size(), magic));
  }
  static std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
};

TEST_F(PayloadFiles, NoPayload) {
  // In turn: an empty file, one byte less than a trailer, a file long enough but without a magic
  // at its end, and a bare trailer with an unknown magic.
  for (const std::string& bytes : {std::string(), std::string(31, 'x'), std::string("MZ") + std::string(100, '\0'),
                                   std::string(24, '\0') + "OVOPACK3"}) {
    auto r = read_payload(write("n.exe", bytes));
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_FALSE(r->has_value());
  }
  auto missing = read_payload(dir_ / "missing.exe");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
}

TEST_F(PayloadFiles, TrailerMustMatchTheFile) {
  const char* kMismatch = "the trailer does not match the file's length";
  std::string index = R"({"version":"1","files":[]})";
  // The index is 26 bytes, so the first file has 60 bytes while its trailer adds up to 3 + 26 + 0
  // + 32 = 61. The third and fourth cases wrap in 64 bits: 2^64 - 1 + 2 gives 1, and 2 + (2^64 -
  // 11) + 32 gives 23. The last case adds up correctly and fails on the index limit alone, with
  // the same message.
  struct Case {
    std::string bytes;
  } cases[] = {
      {"MZ" + index + trailer(3, index.size(), 0, "OVOPACK1")},  // one byte off
      {"MZ" + index + trailer(2, index.size(), 1, "OVOPACK1")},  // data beyond the end
      {"MZ" + trailer(~uint64_t{0}, 2, 0, "OVOPACK1")},          // offset + length overflows
      {"MZ" + trailer(2, 0, ~uint64_t{0} - 10, "OVOPACK1")},     // sum with trailer overflows
      // Sums that wrap to exactly the file's length: only the overflow checks refuse them.
      {std::string(16, 'x') + trailer(~uint64_t{0} - 7, 8, 16, "OVOPACK1")},    // offset + length wraps to 0
      {std::string(16, 'x') + trailer(~uint64_t{0} - 99, 2, 114, "OVOPACK1")},  // + data length wraps to 16
      {std::string(1048577, ' ') + trailer(0, 1048577, 0, "OVOPACK1")},         // index above 1 MiB
  };
  for (const Case& c : cases) {
    auto r = read_payload(write("t.exe", c.bytes));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, kMismatch);
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
  }
  // Exactly 32 bytes of trailer: it matches, and the empty index fails as JSON.
  auto empty = read_payload(write("e.exe", trailer(0, 0, 0, "OVOPACK1")));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, ErrorKind::UnexpectedEnd);
  // An index of exactly 1 MiB is allowed (whitespace around the document).
  std::string big = index + std::string(1048576 - index.size(), ' ');
  EXPECT_TRUE(read_payload(payload("MZ", big, "")).ok());
}

TEST_F(PayloadFiles, ReadsRegionsAndKinds) {
  std::string index = R"({"version":"1.0","files":[{"path":"qor.exe","size":3}],"product":"ru.verrin.overlay"})";
  auto r = read_payload(payload("MZimage", index, "DATA"));
  ASSERT_TRUE(r.ok() && r->has_value());
  const Payload& p = **r;
  // Offsets count from the start of the file, and "MZimage" is 7 bytes long.
  EXPECT_EQ(p.index_offset, 7u);
  EXPECT_EQ(p.data_offset, 7u + index.size());
  EXPECT_EQ(p.data_length, 4u);
  EXPECT_EQ(p.index_bytes, index);
  EXPECT_EQ(p.index.version, "1.0");
  EXPECT_FALSE(p.is_lean());
}

TEST_F(PayloadFiles, LeanMagicMustAgreeWithTheIndex) {
  // OVOPACK2 marks a lean update and OVOPACK1 a full one, and the index says the same by having a
  // "lean" object or not. Both mismatches are refused before the agreeing pair is read.
  std::string lean = R"({"version":"2","files":[],"lean":{"kept":[],"full":{"url":"u","signature":"s","size":1}}})";
  std::string plain = R"({"version":"2","files":[]})";
  const char* kDisagree = "the trailer and the index disagree on whether this is a lean update";
  EXPECT_EQ(read_payload(payload("MZ", lean, "x", "OVOPACK1")).error().text, kDisagree);
  EXPECT_EQ(read_payload(payload("MZ", plain, "x", "OVOPACK2")).error().text, kDisagree);
  auto ok = read_payload(payload("MZ", lean, "x", "OVOPACK2"));
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE((*ok)->is_lean());
}

TEST_F(PayloadFiles, IndexErrorsKeepTheirKind) {
  // The trailer is right, so the reader reaches the JSON and the parser's own error kind comes
  // through.
  auto cut = read_payload(payload("MZ", R"({"version":"1","files":[)", ""));
  EXPECT_EQ(cut.error().kind, ErrorKind::UnexpectedEnd);
  auto unsafe = read_payload(payload("MZ", R"({"version":"1","files":[{"path":"../x","size":1}]})", "d"));
  EXPECT_EQ(unsafe.error().text, "unsafe path in the index: \"../x\"");
  // This path stays inside the folder, yet the name is reserved and refused, here in mixed case.
  auto reserved = read_payload(payload("MZ", R"({"version":"1","files":[{"path":"Uninstall.EXE","size":1}]})", "d"));
  EXPECT_EQ(reserved.error().text, "unsafe path in the index: \"Uninstall.EXE\"");
  EXPECT_EQ(reserved.error().kind, ErrorKind::InvalidData);
  // Exactly at the size limit, so the trailer passes. 0xC3 opens a two-byte UTF-8 sequence that
  // another 0xC3 cannot continue, so this is bad data, not text cut short.
  auto garbage = read_payload(payload("MZ", std::string(1048576, '\xC3'), ""));
  EXPECT_EQ(garbage.error().kind, ErrorKind::InvalidData);
}

// Header fields of the test image beyond the security directory entry.
struct PeFields {
  uint32_t directories = 16;  // NumberOfRvaAndSizes
  // With 0, the end of the optional header is what bounds the headers.
  uint32_t headers_size = 0;  // SizeOfHeaders
};

// A PE32+ (or PE32) image of 512 bytes whose security directory entry names the given table;
// its headers end at 328 (PE32+) with no sections.
std::string pe_image(uint64_t table_offset, uint64_t table_size, bool pe32 = false, PeFields fields = {}) {
  std::string image(512, '\0');
  auto put = [&](size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) image[at + i] = static_cast<char>(v >> (8 * i));
  };
  image[0] = 'M', image[1] = 'Z';
  put(0x3C, 64, 4);  // e_lfanew
  // The length is given because the literal would otherwise end at its first zero byte.
  image.replace(64, 4, std::string("PE\0\0", 4));
  put(64 + 4 + 16, 240, 2);  // SizeOfOptionalHeader
  // The signature takes 4 bytes and the file header 20, so the optional header starts at 88 and
  // its 240 bytes end at 328.
  size_t optional = 64 + 24;
  put(optional, pe32 ? 0x10B : 0x20B, 2);
  // The directories start at 184 in PE32 and at 200 in PE32+; in both, their count stands in the 4
  // bytes before them.
  size_t dirs = optional + (pe32 ? 96 : 112);
  put(optional + 60, fields.headers_size, 4);
  put(dirs - 4, fields.directories, 4);
  // Entries are 8 bytes and this one has index 4. Its first field is an offset in the file, not a
  // virtual address as in the other directories.
  put(dirs + 4 * 8, table_offset, 4);
  put(dirs + 4 * 8 + 4, table_size, 4);
  return image;
}
// Comes to 232 and holds for PE32+ only; in a PE32 image the entry is at 216.
constexpr size_t kSecurityEntryAt = 64 + 24 + 112 + 32;

// An installer signed as signing tools do: zero bytes up to the next multiple of 8 (or the
// given number), then the certificate table; `edit` may change the directory entry's fields.
struct Signed {
  std::string bytes;
  // Where the trailer ends, before any padding.
  uint64_t unsigned_length = 0;
};
Signed sign(const std::string& index, const std::string& data, bool pe32 = false,
            std::optional<uint64_t> padding = std::nullopt, const std::function<void(uint64_t&, uint64_t&)>& edit = {},
            PeFields fields = {}) {
  std::string body = index + data;
  uint64_t unsigned_length = 512 + body.size() + 32;
  // Rounds up: 572 gives 576, and 576 stays. A given padding of 0 is not the same as none: it puts
  // the table right after the trailer, aligned or not.
  uint64_t offset = padding ? unsigned_length + *padding : (unsigned_length + 7) / 8 * 8;
  // The first four bytes hold the length, 16, which counts this 8-byte header and the 8 bytes
  // after it.
  std::string table = std::string("\x10\0\0\0\0\x02\x02\0", 8) + std::string(8, 'C');  // WIN_CERTIFICATE, 16 bytes
  uint64_t field_offset = offset, field_size = table.size();
  // Only the header's fields change; the table itself stays at `offset`, so an edit makes the two
  // disagree.
  if (edit) edit(field_offset, field_size);
  std::string trailer_bytes;
  // The fixture's trailer() is protected and out of a free function's reach, so the same bytes are
  // built here.
  for (uint64_t v : {uint64_t{512}, uint64_t{index.size()}, uint64_t{data.size()}})
    for (int i = 0; i < 8; ++i) trailer_bytes.push_back(static_cast<char>(v >> (8 * i)));
  std::string bytes = pe_image(field_offset, field_size, pe32, fields) + body + trailer_bytes + "OVOPACK1";
  bytes += std::string(offset - unsigned_length, '\0') + table;
  return {bytes, unsigned_length};
}

TEST_F(PayloadFiles, SignedInstallerReadsLikeTheUnsignedOne) {
  std::string index = R"({"version":"1.0","files":[{"path":"qor.exe","size":3}]})";
  // Data lengths 0 to 7 give every padding from 0 to 7 zero bytes, PE32+ and PE32.
  for (size_t n = 0; n < 8; ++n) {
    for (bool pe32 : {false, true}) {
      SCOPED_TRACE(testing::Message() << "data " << n << (pe32 ? " PE32" : " PE32+"));
      // The index is 55 bytes, so the unsigned length is 599 + n: n = 0 needs one zero byte to
      // reach 600, n = 1 none, and n = 2 seven.
      Signed s = sign(index, std::string(n, 'D'), pe32);
      auto r = read_payload(write("s.exe", s.bytes));
      ASSERT_TRUE(r.ok()) << r.error().text;
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ((*r)->index_offset, 512u);
      EXPECT_EQ((*r)->data_offset, 512u + index.size());
      EXPECT_EQ((*r)->data_length, n);
      EXPECT_EQ((*r)->index_bytes, index);
    }
  }
}

TEST_F(PayloadFiles, SignedLayoutIsTheOnlyNewOne) {
  std::string index = R"({"version":"1.0","files":[]})";
  // Signed without changes, this 28-byte index gives a trailer ending at 572, a table at 576 and a
  // file of 592 bytes. "offset too early" names 568 + 24, which still ends at 592 but starts
  // inside the trailer. "eight zero bytes" has an aligned table at 584, yet more padding than
  // alignment can need.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"size too large", sign(index, "", false, {}, [](uint64_t&, uint64_t& size) { size += 8; }).bytes},
      {"size too small", sign(index, "", false, {}, [](uint64_t&, uint64_t& size) { size -= 8; }).bytes},
      {"offset too early", sign(index, "", false, {}, [](uint64_t& o, uint64_t& size) { o -= 8, size += 8; }).bytes},
      {"offset unaligned", sign(index, "DDD", false, 0).bytes},  // 575 bytes, table right after
      {"no table named", sign(index, "", false, {}, [](uint64_t& o, uint64_t& size) { o = 0, size = 0; }).bytes},
      {"empty table at the end",
       sign(index, "", false, {}, [](uint64_t& o, uint64_t& size) { o += size, size = 0; }).bytes},
      {"table not at the end", sign(index, "").bytes + "x"},
      {"eight zero bytes", sign(index, "DDDD", false, 8).bytes},  // 576 bytes, aligned already
      {"not a PE image", "XY" + sign(index, "").bytes.substr(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_payload(write("s.exe", c.bytes));
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_FALSE(r->has_value());
  }
  // Once the trailer is found before the table, every check of an unsigned file holds.
  Signed s = sign(index, "");
  std::string off = s.bytes;
  // This is the low byte of the offset, so 512 becomes 513 and the sum no longer fits.
  off[s.unsigned_length - 32] ^= 1;  // index_offset one off
  EXPECT_EQ(read_payload(write("s.exe", off)).error().text, "the trailer does not match the file's length");
  std::string bad = sign(R"({"version":"1.0","files":[{"path":"../x","size":1}]})", "d").bytes;
  EXPECT_EQ(read_payload(write("s.exe", bad)).error().text, "unsafe path in the index: \"../x\"");
}

TEST_F(PayloadFiles, TheSecurityEntryIsTheFifthDirectory) {
  // NumberOfRvaAndSizes 4 names directories 0 to 3: the file has no certificate table.
  std::string index = R"({"version":"1.0","files":[]})";
  for (bool pe32 : {false, true}) {
    // pe_image fills the fifth entry in both cases, so the count alone decides whether it is used.
    auto four = read_payload(write("s.exe", sign(index, "", pe32, {}, {}, {.directories = 4}).bytes));
    ASSERT_TRUE(four.ok()) << four.error().text;
    EXPECT_FALSE(four->has_value());
    auto five = read_payload(write("s.exe", sign(index, "", pe32, {}, {}, {.directories = 5}).bytes));
    ASSERT_TRUE(five.ok()) << five.error().text;
    EXPECT_TRUE(five->has_value());
  }
}

TEST_F(PayloadFiles, ACertificateTableInsideTheHeadersIsRefused) {
  std::string index = R"({"version":"1.0","files":[]})";
  const uint64_t table_at = 576;  // 512 + 28 + 32, aligned
  ASSERT_EQ(sign(index, "").unsigned_length, 572u);
  // Below SizeOfHeaders; from SizeOfHeaders on it is where signing tools put it.
  auto below = read_payload(write("s.exe", sign(index, "", false, {}, {}, {.headers_size = 584}).bytes));
  ASSERT_FALSE(below.ok());
  EXPECT_EQ(below.error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(below.error().text,
            "the certificate table at offset 576 starts inside the executable's headers, which "
            "end at 584");
  EXPECT_TRUE(read_payload(write("s.exe", sign(index, "", false, {}, {}, {.headers_size = table_at}).bytes)).ok());

  // Over the PE headers themselves, whatever SizeOfHeaders says: an image of its first 240 bytes
  // (up to the security entry), the payload, and a table from 304, inside the optional header
  // that runs to 328.
  std::string image = pe_image(304, 16).substr(0, kSecurityEntryAt + 8);
  std::string bytes = image + index + trailer(image.size(), index.size(), 0, "OVOPACK1");
  ASSERT_EQ(bytes.size(), 300u);
  bytes += std::string(4, '\0') + std::string(16, 'C');
  auto over = read_payload(write("s.exe", bytes));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text,
            "the certificate table at offset 304 starts inside the executable's headers, which "
            "end at 328");
}

TEST_F(PayloadFiles, SignedLayoutNeedsTheImagesOwnDirectory) {
  // The PE headers lie in the data region, past the image of 64 bytes: not the image's own.
  std::string index = R"({"version":"1.0","files":[]})";
  // The entry starts out empty because the table's offset depends on the sizes computed below.
  std::string pe = pe_image(0, 0);
  std::string dos = pe.substr(0, 64);
  // Comes to 92, so the DOS header points past the index, at the start of the data.
  uint64_t lfanew = 64 + index.size();
  for (int i = 0; i < 4; ++i) dos[0x3C + i] = static_cast<char>(lfanew >> (8 * i));
  std::string data = pe.substr(64);
  uint64_t unsigned_length = 64 + index.size() + data.size() + 32;
  uint64_t offset = (unsigned_length + 7) / 8 * 8;
  // The data starts with byte 64 of the PE image, so the entry lies at 232 - 64 = 168 in it. It
  // names the real table, 16 bytes at 576, which leaves the place of the headers as the reason to
  // find no payload.
  for (int i = 0; i < 4; ++i) {
    data[kSecurityEntryAt - 64 + i] = static_cast<char>(offset >> (8 * i));
    data[kSecurityEntryAt - 64 + 4 + i] = static_cast<char>(uint64_t{16} >> (8 * i));
  }
  std::string bytes = dos + index + data + trailer(64, index.size(), data.size(), "OVOPACK1");
  bytes += std::string(offset - unsigned_length, '\0') + std::string(16, 'C');
  auto r = read_payload(write("s.exe", bytes));
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_FALSE(r->has_value());
}

TEST_F(PayloadFiles, UninstallerOfASignedInstallerNamesNoTable) {
  std::string index = R"({"version":"1.0","files":[{"path":"qor.exe","size":1}]})";
  Signed s = sign(index, "DATA");
  auto p = read_payload(write("s.exe", s.bytes));
  ASSERT_TRUE(p.ok() && p->has_value());
  auto target = dir_ / "uninstall.exe";
  ASSERT_TRUE(write_uninstaller(**p, target).ok());
  std::string image = s.bytes.substr(0, 512);
  // The uninstaller has no certificate table, so the entry copied with the image must be zeroed or
  // it would name bytes that are not there.
  image.replace(kSecurityEntryAt, 8, std::string(8, '\0'));
  EXPECT_EQ(read_all(target), image + index + trailer(512, index.size(), 0, "OVOPACK1"));
}

TEST_F(PayloadFiles, WriteUninstallerKeepsImageAndIndex) {
  std::string image(20000, 'I');  // longer than the copy buffer
  // The space after the first comma must survive: the index of a full payload is carried over byte
  // for byte.
  std::string index = R"({"version":"1.0", "files":[{"path":"qor.exe","size":3}]})";
  auto full = read_payload(payload(image, index, "DATA"));
  ASSERT_TRUE(full.ok() && full->has_value());
  auto target = dir_ / "uninstall.exe";
  ASSERT_TRUE(write_uninstaller(**full, target).ok());
  EXPECT_EQ(read_all(target), image + index + trailer(image.size(), index.size(), 0, "OVOPACK1"));
  auto back = read_payload(target);
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ((*back)->data_length, 0u);

  std::string lean =
      R"({"version":"2","files":[{"path":"qor.exe","size":3}],"lean":{"kept":[{"path":"m/k","size":5,"sha256":"ab"}],"full":{"url":"u","signature":"s","size":1}},"product":"ru.verrin.overlay"})";
  auto update = read_payload(payload(image, lean, "DATA", "OVOPACK2"));
  ASSERT_TRUE(update.ok() && update->has_value());
  ASSERT_TRUE(write_uninstaller(**update, target).ok());
  // A lean index is rewritten instead: kept files join `files` without their hash, the "lean"
  // object goes and the product stays. The magic becomes OVOPACK1 to agree with it.
  std::string expected_index =
      R"({"version":"2","files":[{"path":"qor.exe","size":3},{"path":"m/k","size":5}],"product":"ru.verrin.overlay"})";
  EXPECT_EQ(read_all(target), image + expected_index + trailer(image.size(), expected_index.size(), 0, "OVOPACK1"));

  // Missing parent folders are not created; the caller must have made them.
  auto missing_dir = write_uninstaller(**full, dir_ / "no" / "such" / "uninstall.exe");
  EXPECT_FALSE(missing_dir.ok());
}

}  // namespace
}  // namespace qor
