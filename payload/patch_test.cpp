// Lean updates that carry patches: the index's patch records, the reader's checks of them, and
// unpacking that rebuilds files from real zstd patch-from frames and the installed copy.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/crypto/sha256.h"
#include "common/text.h"
#include "payload/apply_patch.h"
#include "payload/payload.h"
#include "payload/sha256.h"
#include "payload/test_bytes.h"
#include "payload/unpack.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// The digits come out in lower case, the spelling the updates below announce; one case further
// down relies on the same digest in upper case being refused.
std::string sha256_hex(const std::string& bytes) {
  crypto::Sha256 digest;
  digest.update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  auto sum = digest.finish();
  return lower_hex(sum.data(), sum.size());
}

using test::pattern;

// Makes one zstd frame. With a prefix the frame is a patch: the compressor may copy from the
// prefix as if it came just before the content, so a decoder needs the same prefix bytes to
// rebuild it. Without one the frame stands alone.
std::string compress(const std::string& content, const std::string* prefix = nullptr) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  // Ends the frame with a checksum of the content. The case that cuts a frame by one byte takes
  // that byte from this checksum.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  if (prefix) {
    // A window of 2^23 bytes, 8 MiB, spans the largest prefix and the content made from it: about
    // 3 MiB each in the rebuild test. With a smaller window the start of the base would be out of
    // reach and the patch would grow.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 23);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
    // zstd keeps a reference to the prefix rather than a copy, and uses it for the next frame
    // only, so the caller's string must stay unchanged until ZSTD_compress2 returns.
    ZSTD_CCtx_refPrefix(cctx, prefix->data(), prefix->size());
  }
  // ZSTD_compressBound gives the worst-case size, so a single call has room for the whole frame;
  // the string is cut to the real length afterwards.
  std::string out(ZSTD_compressBound(content.size()), '\0');
  size_t n = ZSTD_compress2(cctx, out.data(), out.size(), content.data(), content.size());
  ZSTD_freeCCtx(cctx);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// Takes size and digest from the same bytes, so the record is right by construction. Tests that
// need a wrong one change it afterwards through an edit.
Kept kept_of(const std::string& path, const std::string& bytes) { return Kept{path, bytes.size(), sha256_hex(bytes)}; }

TEST(PatchedIndex, WritesAndReadsBack) {
  Index index;
  index.version = "2.0.0";
  index.files = {{"qor.exe", 9, {}}, {"bin/a.dll", 3, {}}};
  index.lean = Lean{{{"bin/k", 1, std::string(64, 'a')}}, Full{"https://q/Setup.exe", {}, "sig", 5}};
  // One file is patched from its own older copy and one from a base of another name, so the round
  // trip shows that the two paths are stored apart.
  index.lean->patched =
      std::vector<Patched>{{"qor.exe", std::string(64, 'd'), {"qor.exe", 8, std::string(64, 'b')}, 40},
                           {"bin/a.dll", std::string(64, 'e'), {"old/a.dll", 2, std::string(64, 'c')}, 12}};
  std::string json = write_index(index);
  // Pins the order of the written fields: `patched` follows `full`, and a record gives path,
  // digest and then base. The new file's size is not in this part, since it already stands in the
  // carried file's entry.
  EXPECT_NE(json.find(R"("full":{"url":"https://q/Setup.exe","signature":"sig","size":5},"patched":[{"path":"qor.exe",)"
                      R"("sha256":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",)"
                      R"("base":{"path":"qor.exe","size":8,"sha256":")"),
            std::string::npos)
      << json;
  Result<Index> back = parse_index(json);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, index);
  // Without patches the lean record is written exactly as before.
  index.lean->patched.reset();
  // Resetting the optional leaves no list at all, which is different from an empty one: the reader
  // counts an empty list as an update that carries patches.
  EXPECT_EQ(write_index(index).find("patched"), std::string::npos);
  // A record needs its base and its length.
  for (const char* broken :
       {R"({"path":"qor.exe","patch":4})", R"({"path":"qor.exe","base":{"path":"a","size":1,"sha256":"x"}})",
        R"({"path":"qor.exe","base":"a","patch":4})"}) {
    std::string doc =
        R"({"version":"1","files":[],"lean":{"kept":[],"full":{"url":"u","signature":"s","size":1},"patched":[)" +
        std::string(broken) + "]}}";
    EXPECT_FALSE(parse_index(doc)) << broken;
  }
}

// Builds indexes in memory and hands them straight to check_index, so no JSON or file is involved.
// The messages are compared whole, and each case is valid up to the check it is meant to hit,
// because the first failing check decides the text.
TEST(PatchedIndex, CheckRefusesWhatCannotBeApplied) {
  // check_index does not look at digests, so one made-up value serves for every record.
  const std::string sha(64, 'a');
  struct Case {
    const char* what;
    std::vector<Entry> files;
    std::vector<Patched> patched;
    std::string error;
  };
  // One byte over the limit, 67108865. Sizes here are only numbers in the index; no file of that
  // length is made.
  const uint64_t big = kPatchFileLimit + 1;
  // Some cases turn on a detail. The file patched twice names a different base the second time, so
  // the patched path alone counts as the key. The float section starts at 4 in a file of 8 bytes,
  // which is valid for a carried file and refused only because the file is patched.
  std::vector<Case> cases = {
      {"not carried", {{"a", 1, {}}}, {{"b", sha, {"b", 1, sha}, 9}}, "b is patched but not carried"},
      {"letter case counts", {{"a", 1, {}}}, {{"A", sha, {"a", 1, sha}, 9}}, "A is patched but not carried"},
      {"twice", {{"a", 1, {}}}, {{"a", sha, {"a", 1, sha}, 9}, {"a", sha, {"b", 1, sha}, 9}}, "a is patched twice"},
      {"float section", {{"m", 8, 4}}, {{"m", sha, {"m", 8, sha}, 9}}, "m: a patched file has no float section"},
      {"new file too large", {{"a", big, {}}}, {{"a", sha, {"a", 1, sha}, 9}}, "a: too large to patch (over 64 MiB)"},
      {"base too large", {{"a", 1, {}}}, {{"a", sha, {"a", big, sha}, 9}}, "a: too large to patch (over 64 MiB)"},
      {"unsafe base", {{"a", 1, {}}}, {{"a", sha, {"../a", 1, sha}, 9}}, "unsafe path in the index: \"../a\""},
      {"base in the install's own names",
       {{"a", 1, {}}},
       {{"a", sha, {"Uninstall.exe", 1, sha}, 9}},
       "unsafe path in the index: \"Uninstall.exe\""},
  };
  for (const Case& c : cases) {
    Index index{"1", c.files, {}, Lean{{}, Full{}}, {}};
    index.lean->patched = c.patched;
    Status s = check_index(index);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().text, c.error) << c.what;
  }
  // The limit itself is fine, and a base may be any installed file, a kept one included.
  Index fine{"1", {{"a", kPatchFileLimit, {}}}, {}, Lean{{{"k", 1, sha}}, Full{}}, {}};
  // Both sizes are exactly 67108864, which passes because only larger ones are refused. The base
  // `k` is listed as kept with size 1, and the check does not compare the two records.
  fine.lean->patched = std::vector<Patched>{{"a", sha, {"k", kPatchFileLimit, sha}, 9}};
  EXPECT_TRUE(check_index(fine));
}

// Runs updates against real files in a temporary folder. A test fills `installed`, describes the
// update with update(), which writes it to disk and reads it back through the real reader, and
// then calls unpack(), which puts the new files in `new`. Bases have to be installed before the
// update is written, because the patches are made from what lies on disk at that moment.
class PatchedUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder carries the test's name, so different tests do not share files even when they run
    // at the same time.
    dir_ = fs::temp_directory_path() / path_from_text(std::string("qor-patch-test-") +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run that was cut off before TearDown may have left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "installed");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Replaces the file if it exists, which is how tests change an installed copy later on.
  void install(const std::string& rel, const std::string& bytes) {
    fs::path path = dir_ / "installed" / path_from_text(rel);
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // bytes are on disk before the next step reads them.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // A file the update carries: whole, or as a patch against an installed base.
  struct Carried {
    std::string path;
    // The new content in full, also for a file that travels as a patch.
    std::string bytes;
    // Relative to the installed folder. Without it the file goes into the frame of whole files.
    std::optional<std::string> base_path;
  };

  // The update's file: the frame of the whole files, then the patch frames. `edit` may change
  // the index and the patches before they are written.
  using Edit = std::function<void(Index&, std::vector<std::string>&)>;
  // Lays the file out as image, index, data and trailer, the order the reader expects. Patch
  // records and patch frames are added in the same step, so both follow the order of `carried`;
  // the reader finds the frames by that order and their lengths alone.
  fs::path write_update(const std::vector<Carried>& carried, const Edit& edit = nullptr) {
    Index index;
    index.version = "2.0.0";
    index.lean = Lean{{}, Full{"https://q/Setup.exe", {}, "sig", 5}};
    // Makes the list present even if no file is patched. The trailer below is written as patched
    // in any case, and the reader refuses a trailer and an index that disagree on this.
    index.lean->patched.emplace();
    std::string whole;
    std::vector<std::string> patches;
    for (const Carried& c : carried) {
      index.files.push_back(Entry{c.path, c.bytes.size(), std::nullopt});
      if (!c.base_path) {
        // Whole files are joined without separators, so the sizes in the index are what tells them
        // apart.
        whole += c.bytes;
        continue;
      }
      // Read from disk now, so the patch and the base's digest describe the same bytes. A missing
      // file would read as empty.
      std::string base = installed(*c.base_path);
      patches.push_back(compress(c.bytes, &base));
      index.lean->patched->push_back(
          Patched{c.path, sha256_hex(c.bytes), kept_of(*c.base_path, base), patches.back().size()});
    }
    // Runs after the frames are made and before anything is written. Nothing is recomputed
    // afterwards, so an edit that changes a frame's length must also set the record's length if
    // the two are to agree.
    if (edit) edit(index, patches);
    // When all files are patched this is still a valid frame, one with no content, so the patches
    // never start the data region here.
    std::string data = compress(whole);
    for (const std::string& p : patches) data += p;
    std::string json = write_index(index);
    std::string image = "MZ fake image";
    // The index starts right after the image, at 13 for this text. The reader demands that offset,
    // both lengths and the 32 trailer bytes add up to the file's size.
    auto trailer = encode_trailer(Trailer{image.size(), json.size(), data.size(), true, true});
    fs::path file = dir_ / "update.exe";
    std::ofstream(file, std::ios::binary)
        << image << json << data << std::string(reinterpret_cast<const char*>(trailer.data()), trailer.size());
    return file;
  }

  // Uses EXPECT and an empty Payload on failure because the ASSERT macros cannot be used in a
  // function that returns a value.
  Payload update(const std::vector<Carried>& carried, const Edit& edit = nullptr) {
    auto read = read_payload(write_update(carried, edit));
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().text);
    EXPECT_TRUE(read.ok() && read->has_value());
    return read.ok() && read->has_value() ? **read : Payload{};
  }

  std::string installed(const std::string& rel) { return read(dir_ / "installed" / path_from_text(rel)); }
  std::string staged(const std::string& rel) { return read(dir_ / "new" / path_from_text(rel)); }
  // A file that is missing reads as an empty string, so a comparison with real content fails
  // plainly instead of stopping the test.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Names the installed folder, from which the bases are read, and records each progress report as
  // "step done/total" for the tests to compare.
  UnpackOutcome unpack(const Payload& p) {
    return unpack_payload(
        p, dir_ / "new",
        [this](std::string_view step, uint64_t done, uint64_t total) {
          reports_.push_back(std::string(step) + " " + std::to_string(done) + "/" + std::to_string(total));
        },
        dir_ / "installed");
  }

  fs::path dir_;
  // Not cleared between calls of unpack, so the last element belongs to the latest run.
  std::vector<std::string> reports_;
};

TEST_F(PatchedUpdate, RebuildsEachFileFromItsBaseNextToWholeFiles) {
  // A rebuilt program (a few bytes changed, a block inserted), a renamed and edited library,
  // a new file carried whole, and a file rebuilt from an empty base.
  std::string program = pattern(3 << 20, 1);
  std::string library = pattern(200000, 2);
  install("qor.exe", program);
  install("bin/old.dll", library);
  install("empty", "");
  std::string program2 = program;
  // Four bytes change in place, while the 5000 bytes inserted at 2 MiB shift everything after
  // them. The patch has to find the last third of the program at another offset.
  program2.replace(1000, 4, "EDIT");
  program2.insert(2 << 20, pattern(5000, 3));
  std::string library2 = library.substr(0, 150000) + "tail";
  Payload p = update({{"bin/new.dll", library2, "bin/old.dll"},
                      {"doc/readme.txt", "whole text", std::nullopt},
                      {"from-empty", pattern(70000, 4), "empty"},
                      {"qor.exe", program2, "qor.exe"}});
  // Four files are carried, but the readme travels whole and has no record, so the program is the
  // third patch, at index 2.
  ASSERT_EQ(p.patches().size(), 3u);
  EXPECT_LT(p.patches()[2].patch, 20000u);  // a patch, not the program again

  UnpackOutcome out = unpack(p);
  ASSERT_TRUE(out.ok()) << out.error->text;
  EXPECT_EQ(staged("qor.exe"), program2);
  EXPECT_EQ(staged("bin/new.dll"), library2);
  EXPECT_EQ(staged("doc/readme.txt"), "whole text");
  EXPECT_EQ(staged("from-empty"), pattern(70000, 4));
  // Patched files report like any other: the program's step ends at its whole size.
  EXPECT_EQ(reports_.back(), "program " + std::to_string(program2.size()) + "/" + std::to_string(program2.size()));
  // The installed copy is untouched.
  EXPECT_EQ(installed("qor.exe"), program);
}

// Each case starts from a valid update and spoils one thing. The index still passes the reader, so
// the failure has to come from unpacking, as invalid data and with the message for a damaged
// installer.
TEST_F(PatchedUpdate, HostilePatchesFailWithTheirReason) {
  std::string base = pattern(100000, 5);
  std::string now = base;
  // Replaces three bytes by three, so the length stays 100000 and the cases that announce one more
  // or one less expect 100001 and 99999 in the text.
  now.replace(500, 3, "new");
  install("qor.exe", base);
  struct Case {
    const char* what;
    std::function<void(Index&, std::vector<std::string>&)> edit;
    std::string error;
  };
  std::vector<Case> cases = {
      {"announced larger than it decodes", [](Index& i, std::vector<std::string>&) { i.files[0].size += 1; },
       "the patch for qor.exe does not give 100001 bytes"},
      {"decodes to more than announced", [](Index& i, std::vector<std::string>&) { i.files[0].size -= 1; },
       "the patch for qor.exe does not give 99999 bytes"},
      {"a damaged frame",
       [](Index&, std::vector<std::string>& p) {
         // An exclusive or with a non-zero value is certain to change the byte, whatever the
         // compressor wrote there.
         p[0][p[0].size() / 2] = static_cast<char>(p[0][p[0].size() / 2] ^ 0x55);
       },
       "the patch for qor.exe is damaged: "},
      {"a frame longer than its announced length",
       [](Index& i, std::vector<std::string>& p) {
         p[0].pop_back();  // the checksum's last byte is gone: the frame is cut
         // The record follows the cut. Patches are located backwards from the end of the data
         // region, so a stale length would make the patch start one byte too early and fail for
         // another reason.
         i.lean->patched->front().patch = p[0].size();
       },
       "the patch for qor.exe is damaged: incomplete frame"},
      {"a result other than the one announced",
       [](Index& i, std::vector<std::string>&) { i.lean->patched->front().sha256 = std::string(64, '0'); },
       "the patch for qor.exe gives other bytes than its SHA-256"},
      {"the right result in upper-case digits",
       [](Index& i, std::vector<std::string>&) {
         std::string& sha = i.lean->patched->front().sha256;
         // The cast to unsigned char is needed because toupper is undefined for negative values.
         // The digest keeps its value and only its spelling changes, which shows that digests are
         // compared as text.
         for (char& c : sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       "the patch for qor.exe gives other bytes than its SHA-256"},
      {"bytes after the frame",
       [](Index& i, std::vector<std::string>& p) {
         p[0] += "x";
         // Counts the extra byte as part of the patch, so the frame still starts where the patch
         // does and the byte is left over at its end.
         i.lean->patched->front().patch = p[0].size();
       },
       "the patch for qor.exe does not end with its frame"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "new");
    UnpackOutcome out = unpack(update({{"qor.exe", now, "qor.exe"}}, c.edit));
    ASSERT_FALSE(out.ok()) << c.what;
    // Only the start is compared, since the text for a damaged frame goes on with a reason that
    // the case does not pin.
    EXPECT_TRUE(out.error->text.starts_with(c.error)) << c.what << ": " << out.error->text;
    EXPECT_EQ(out.error->kind, ErrorKind::InvalidData) << c.what;
    EXPECT_TRUE(out.message.starts_with("Установщик повреждён")) << c.what << ": " << out.message;
  }
  // The same update, whole, works: the cases above failed for their own fault only.
  fs::remove_all(dir_ / "new");
  ASSERT_TRUE(unpack(update({{"qor.exe", now, "qor.exe"}})).ok());
  EXPECT_EQ(staged("qor.exe"), now);
}

// Every digest is compared whole: a base or a result announced with a SHA-256 that differs from
// the right one in its last digit only, or in its second half only, does not pass for it.
TEST_F(PatchedUpdate, DigestsOffOnlyAtTheirEndAreWrongDigests) {
  const std::string base = pattern(60000, 9), now = base + "v2";
  struct Near {
    const char* what;
    std::function<void(std::string&)> change;
  };
  // Both changes are sure to alter the digest and keep it 64 lower-case digits. The last digit
  // becomes 1 if it was 0, and 0 otherwise. The second half is filled with a letter that differs
  // from its first digit, so position 32 changes while the first 32 digits stay right.
  const std::vector<Near> nears = {
      {"the last digit", [](std::string& sha) { sha.back() = sha.back() == '0' ? '1' : '0'; }},
      {"the second half", [](std::string& sha) { sha.replace(32, 32, std::string(32, sha[32] == 'a' ? 'b' : 'a')); }},
  };
  for (const Near& near : nears) {
    // A base whose digest is off: the installed file is not the base the update names.
    install("qor.exe", base);
    // The previous round ended with the result installed and the base removed; both are put back
    // to the starting state.
    fs::remove(dir_ / "installed" / "qor2.exe");
    fs::remove_all(dir_ / "new");
    // The patch itself is made from the true base and would apply. Only the announced base digest
    // is off.
    Payload p = update({{"qor.exe", now, "qor.exe"}},
                       [&](Index& i, std::vector<std::string>&) { near.change(i.lean->patched->front().base.sha256); });
    EXPECT_FALSE(fits_lean_update(dir_ / "installed", p.index)) << "base digest off in " << near.what;
    UnpackOutcome out = unpack(p);
    ASSERT_FALSE(out.ok()) << "base digest off in " << near.what;
    EXPECT_EQ(out.error->text, "qor.exe changed after it was checked") << near.what;

    // A result whose digest is off: the patch gives other bytes, and a copy that holds the
    // right bytes in place of the base does not count as this update's result either.
    fs::remove_all(dir_ / "new");
    // The result gets a name of its own, so that base and result are separate files and one can be
    // present without the other.
    p = update({{"qor2.exe", now, "qor.exe"}},
               [&](Index& i, std::vector<std::string>&) { near.change(i.lean->patched->front().sha256); });
    out = unpack(p);
    ASSERT_FALSE(out.ok()) << "result digest off in " << near.what;
    EXPECT_EQ(out.error->text, "the patch for qor2.exe gives other bytes than its SHA-256") << near.what;
    install("qor2.exe", now);
    // With the base gone, only the installed result could make the copy fit, and its digest does
    // not match the one announced.
    fs::remove(dir_ / "installed" / "qor.exe");
    EXPECT_FALSE(fits_lean_update(dir_ / "installed", p.index)) << "result digest off in " << near.what;
  }
  // The same steps with the right digests pass: the cases above failed for their digest alone.
  install("qor.exe", base);
  fs::remove(dir_ / "installed" / "qor2.exe");
  fs::remove_all(dir_ / "new");
  Payload p = update({{"qor2.exe", now, "qor.exe"}});
  ASSERT_TRUE(fits_lean_update(dir_ / "installed", p.index));
  ASSERT_TRUE(unpack(p).ok());
  install("qor2.exe", now);
  fs::remove(dir_ / "installed" / "qor.exe");
  EXPECT_TRUE(fits_lean_update(dir_ / "installed", p.index));
}

TEST_F(PatchedUpdate, ABaseChangedAfterTheCheckStopsBeforeTheFileIsMade) {
  std::string base = pattern(50000, 6);
  std::string now = base + "more";
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  std::vector<Case> cases = {
      {"one byte changed",
       [&] {
         std::string b = base;
         // Keeps the length, so only the digest can reveal this change; the next case changes the
         // length as well.
         b[10] ^= 1;
         install("lib/a.dll", b);
       }},
      {"cut short", [&] { install("lib/a.dll", base.substr(0, 1000)); }},
      {"deleted", [&] { fs::remove(dir_ / "installed" / "lib" / "a.dll"); }},
  };
  for (const Case& c : cases) {
    install("lib/a.dll", base);
    fs::remove_all(dir_ / "new");
    Payload p = update({{"lib/b.dll", now, "lib/a.dll"}});
    // Shows that the copy fits before the change, so the refusal that follows is due to the change
    // alone.
    ASSERT_TRUE(fits_lean_update(dir_ / "installed", p.index)) << c.what;
    c.change();
    EXPECT_FALSE(fits_lean_update(dir_ / "installed", p.index)) << c.what;
    UnpackOutcome out = unpack(p);
    ASSERT_FALSE(out.ok()) << c.what;
    // A changed base is told apart from a damaged update: the error is recognised as such, and the
    // user's message says that the copy does not fit.
    EXPECT_TRUE(is_changed_base(*out.error)) << c.what << ": " << out.error->text;
    EXPECT_EQ(out.error->text, "lib/a.dll changed after it was checked") << c.what;
    EXPECT_EQ(out.message, kCopyDoesNotFit) << c.what;
    EXPECT_FALSE(fs::exists(dir_ / "new" / "lib" / "b.dll")) << c.what;
  }
}

TEST_F(PatchedUpdate, RunAgainAfterItsCommitTheUpdateFindsItsFilesInPlace) {
  // A power cut after the commit: the folder holds the new files, the bases are gone.
  std::string base = pattern(40000, 7), renamed = pattern(30000, 8);
  std::string now = base + "v2", moved = renamed + "v2";
  install("qor.exe", base);
  install("old.dll", renamed);
  // Built while the old files are still installed, because the patches are made from them. The
  // lines after it then bring the folder to its state after the commit.
  Payload p = update({{"new.dll", moved, "old.dll"}, {"qor.exe", now, "qor.exe"}});
  install("qor.exe", now);
  fs::remove(dir_ / "installed" / "old.dll");
  install("new.dll", moved);
  // A copy fits if each patched file has either its base or its finished result in place. Here
  // both bases are gone and both results are there, one under the base's own name and one under a
  // new name.
  ASSERT_TRUE(fits_lean_update(dir_ / "installed", p.index));
  UnpackOutcome out = unpack(p);
  ASSERT_TRUE(out.ok()) << out.error->text;
  EXPECT_EQ(staged("qor.exe"), now);
  EXPECT_EQ(staged("new.dll"), moved);
  // Neither the base nor the result: the copy does not fit.
  install("new.dll", moved + "changed");
  EXPECT_FALSE(fits_lean_update(dir_ / "installed", p.index));
  fs::remove_all(dir_ / "new");
  out = unpack(p);
  ASSERT_FALSE(out.ok());
  // The error names the base that could not be used, not the changed file that was tried as the
  // result.
  EXPECT_EQ(out.error->text, "old.dll changed after it was checked");
  EXPECT_EQ(out.message, kCopyDoesNotFit);
}

TEST_F(PatchedUpdate, ReaderKeepsTheMagicAndTheRecordTogether) {
  install("qor.exe", "old");
  Payload p = update({{"qor.exe", "new", "qor.exe"}});
  std::string bytes = read(p.file);
  // Swaps only the last 8 bytes. The magics are equally long, so the lengths still add up and the
  // reader gets as far as comparing the magic with the index.
  auto rewrite = [&](std::string_view magic) {
    fs::path file = dir_ / "other.exe";
    std::ofstream(file, std::ios::binary) << bytes.substr(0, bytes.size() - 8) << magic;
    return read_payload(file);
  };
  ASSERT_TRUE(rewrite("OVOPACK4"));
  auto as_lean = rewrite("OVOPACK2");
  ASSERT_FALSE(as_lean);
  EXPECT_EQ(as_lean.error().text, "the trailer and the index disagree on whether this update carries patches");
  // This magic means neither lean nor patched, so both comparisons would fail; the lean one comes
  // first and gives the text.
  auto as_plain = rewrite("OVOPACK1");
  ASSERT_FALSE(as_plain);
  EXPECT_EQ(as_plain.error().text, "the trailer and the index disagree on whether this is a lean update");

  // Patches may claim the whole data region (the reader does not decode), not a byte more.
  const uint64_t region = p.data_length;
  // Changes only the announced length. The frames stay as they were, so the data region has the
  // same size as in the first update.
  auto claiming = [&](uint64_t length) {
    return read_payload(write_update({{"qor.exe", "new", "qor.exe"}}, [&](Index& i, std::vector<std::string>&) {
      i.lean->patched->front().patch = length;
    }));
  };
  auto whole_region = claiming(region);
  ASSERT_TRUE(whole_region) << whole_region.error().text;
  // With one patch claiming all of the region, the offset counted back from its end falls on its
  // start.
  EXPECT_EQ((*whole_region)->patches_offset(), (*whole_region)->data_offset);
  for (uint64_t length : {region + 1, uint64_t{1} << 20}) {
    auto refused = claiming(length);
    ASSERT_FALSE(refused) << length;
    EXPECT_EQ(refused.error().text, "the patches do not fit in the data region");
  }
}

TEST_F(PatchedUpdate, NeedsTheInstalledCopy) {
  install("qor.exe", "old");
  Payload p = update({{"qor.exe", "new", "qor.exe"}});
  // Leaves out the installed folder. The update is refused for that before any patch is tried.
  Status s = unpack_files(p, dir_ / "new", nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "this update patches installed files, and no installed copy was named");
}

}  // namespace
}  // namespace qor
