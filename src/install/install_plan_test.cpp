/*
 * Checks the install's planning decisions by feeding them small hand-made indexes and path lists
 * and comparing the exact result, order included. Tests of folder ownership and free space work on
 * a scratch folder, where uninstaller_with supplies a file that read_payload can take apart. The
 * others stay in memory and pass a Payload or an Error straight in, as if an uninstaller had been
 * read. Expected paths are mostly joined from parts, so the separators suit the platform.
 */
#include "install/install_plan.h"

#include <gtest/gtest.h>

#include "common/product.h"
#include "common/text.h"
#include "install/letter_case.h"
#include "tests/support/scratch.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::put;

// An uninstaller copy: an image, the index, no data and the trailer.
std::string uninstaller_with(const Index& index) {
  // The image is 23 bytes long, so the trailer places the index at offset 23, right behind it,
  // with the JSON's length as its size.
  std::string image = "MZ not really a program";
  std::string json = write_index(index);
  Trailer trailer{image.size(), json.size(), 0, false};
  auto bytes = encode_trailer(trailer);
  return image + json + std::string(bytes.begin(), bytes.end());
}

// Gives one carried file and the product under test; most tests then replace the file list with
// their own.
Index index_of(std::optional<std::string> product) {
  Index index;
  index.version = "1.0.0";
  index.files = {Entry{"qor.exe", 3, std::nullopt}};
  index.product = std::move(product);
  return index;
}

TEST(InstallPlan, TellsWhichProgramOwnsTheFolder) {
  struct Case {
    const char* name;
    // Arranges the folder for one row; it may also delete the folder, as the second row does.
    std::function<void(const fs::path&)> plant;
    std::optional<std::string> other;
  };
  // The rows follow the branches of other_program: the development build, an uninstaller that
  // cannot be read, one without a payload, and then the product named in its index.
  const Case cases[] = {
      {"empty folder", [](const fs::path&) {}, std::nullopt},
      {"missing folder", [](const fs::path& f) { fs::remove(f); }, std::nullopt},
      {"development build", [](const fs::path& f) { put(f / "qor-dev.exe", "x"); }, "QOR Dev"},
      {"qor-dev.exe as a folder", [](const fs::path& f) { fs::create_directories(f / "qor-dev.exe"); }, std::nullopt},
      {"uninstaller without payload", [](const fs::path& f) { put(f / "uninstall.exe", "MZ plain program"); },
       "другая программа"},
      {"uninstaller without payload beside qor.exe",
       [](const fs::path& f) {
         // The same plain uninstaller as in the row above, but a qor.exe beside it turns the
         // answer from another program to none.
         put(f / "uninstall.exe", "MZ plain program");
         put(f / "qor.exe", "MZ");
       },
       std::nullopt},
      {"uninstaller of another product",
       [](const fs::path& f) { put(f / "uninstall.exe", uninstaller_with(index_of("com.other.app"))); },
       "com.other.app"},
      {"uninstaller of an empty product",
       [](const fs::path& f) { put(f / "uninstall.exe", uninstaller_with(index_of(""))); }, ""},
      {"uninstaller of the previous identifier",
       [](const fs::path& f) { put(f / "uninstall.exe", uninstaller_with(index_of(previous_product_id()))); },
       std::nullopt},
      {"uninstaller of ours",
       [](const fs::path& f) { put(f / "uninstall.exe", uninstaller_with(index_of(std::string(kProductId)))); },
       std::nullopt},
      {"uninstaller without product",
       [](const fs::path& f) { put(f / "uninstall.exe", uninstaller_with(index_of(std::nullopt))); }, std::nullopt},
      {"damaged uninstaller",
       [](const fs::path& f) {
         std::string bytes = uninstaller_with(index_of("com.other.app"));
         // The flipped bit makes the read fail, so the foreign product in the index is never
         // reached and the folder counts as free to use.
         bytes[bytes.size() - 30] ^= 1;  // index_offset no longer matches
         put(f / "uninstall.exe", bytes);
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A new scratch folder for each row keeps files planted by one row from deciding the next.
    test::Scratch s;
    c.plant(s.path());
    EXPECT_EQ(other_program(s.path()), c.other) << c.name;
  }
  EXPECT_EQ(other_program_message(fs::path("C:") / "Games" / "Q", "QOR Dev"),
            "В папке " + (fs::path("C:") / "Games" / "Q").string() +
                " стоит QOR Dev. Выберите для QOR другую папку: эти две программы ставятся рядом, а не друг на друга.");
}

// A started megabyte counts as a whole one: 1048577 bytes are one megabyte with remainder 1, shown
// as 2.
TEST(InstallPlan, FreeSpaceCountsWholeMegabytes) {
  EXPECT_EQ(megabytes(0), "0 МБ");
  EXPECT_EQ(megabytes(1), "1 МБ");
  EXPECT_EQ(megabytes(1048576), "1 МБ");
  EXPECT_EQ(megabytes(1048577), "2 МБ");

  Index index = index_of(std::nullopt);
  index.files = {Entry{"qor.exe", 60 * kMegabyte, std::nullopt}, Entry{"base/x", 40 * kMegabyte, 0}};
  // The reserve of 32 plus 60 and 40 carried makes 132.
  EXPECT_EQ(space_needed(index), 132 * kMegabyte);
  EXPECT_EQ(free_space_refusal(space_needed(index), 131 * kMegabyte),
            "На диске не хватает места: нужно 132 МБ, свободно 131 МБ.");
  // Free space exactly equal to the need is enough; one megabyte less is refused above.
  EXPECT_EQ(free_space_refusal(space_needed(index), 132 * kMegabyte), std::nullopt);

  // Adding this size to the 132 MiB already counted would pass 2^64 - 1, so the sum stops at that
  // maximum.
  index.files.push_back(Entry{"huge", UINT64_MAX - 10, std::nullopt});
  EXPECT_EQ(space_needed(index), UINT64_MAX);
}

// The walk goes from not/yet to not and then to the scratch folder, the first whose metadata can
// be read. The recorded list proves that the question was put once, and to that path.
TEST(InstallPlan, FreeSpaceIsAskedOfTheNearestExistingFolder) {
  test::Scratch s;
  std::vector<fs::path> asked;
  auto ask = [&](const fs::path& p) -> Result<uint64_t> {
    asked.push_back(p);
    return uint64_t{42};
  };
  EXPECT_EQ(free_space_near(s.path() / "not" / "yet", ask), 42u);
  EXPECT_EQ(asked, std::vector<fs::path>{s.path()});
  // A failed question ends the search with no answer; the parent folder is not tried instead.
  auto failing = [](const fs::path&) -> Result<uint64_t> { return Error::own(ErrorKind::Other, "no"); };
  EXPECT_EQ(free_space_near(s.path(), failing), std::nullopt);
  // An empty path has no metadata and no parent to go on to, so the loop must end there.
  EXPECT_EQ(free_space_near(fs::path(), ask), std::nullopt);
}

// The entry that is exactly qor.exe moves behind uninstall.exe, while bin/qor.exe keeps its place
// and the unsafe ../bad is dropped.
TEST(InstallPlan, TheProductsExecutableIsSwappedLast) {
  Index index = index_of(std::nullopt);
  index.files = {Entry{"a", 1, {}}, Entry{"qor.exe", 1, {}}, Entry{"bin/qor.exe", 1, {}}, Entry{"../bad", 1, {}},
                 Entry{"b", 1, {}}};
  EXPECT_EQ(name_list(index),
            (std::vector<fs::path>{"a", fs::path("bin") / "qor.exe", "b", "uninstall.exe", "qor.exe"}));
}

TEST(InstallPlan, StaleFilesSpareNewAndKeptOnes) {
  Index index = index_of(std::nullopt);
  index.lean = Lean{{Kept{"data/keep.bin", 1, std::string(64, '0')}, Kept{"../bad", 1, std::string(64, '0')}}, Full{}};
  std::vector<fs::path> kept = kept_list(index);
  // The kept path that climbs out of the folder is left out, as it is for carried files.
  EXPECT_EQ(kept, std::vector<fs::path>{fs::path("data") / "keep.bin"});
  // Letter case does not make a file stale: on Windows "Sub\\x" is "sub\\x", the new file itself.
  std::vector<fs::path> previous = {"a",
                                    fs::path("Sub") / "x",
                                    fs::path("DATA") / "Keep.bin",
                                    fs::path("gone") / "y",
                                    fs::path("base") / "README.txt",
                                    path_from_text("Модели/Вес.bin"),
                                    fs::path("sub") / "x2"};
  // Sub/x, README.txt and the Cyrillic name differ from the previous list in letter case alone, so
  // the comparison has to fold more than ASCII letters.
  std::vector<fs::path> names = {"a", fs::path("sub") / "x", fs::path("base") / "readme.txt",
                                 path_from_text("модели/вес.bin"), "uninstall.exe"};
  // sub/x2 is stale although the folder sub stays: a previous path is compared whole, and a
  // staying parent does not protect it.
  EXPECT_EQ(stale_files(previous, names, kept),
            (std::vector<fs::path>{fs::path("gone") / "y", fs::path("sub") / "x2"}));
}

TEST(InstallPlan, AFileThatBecameAFolderIsNotStale) {
  // The swap moved the previous files aside; their names are folders of the new or kept set now.
  const std::vector<fs::path> previous = {"plugins", "Data", fs::path("deep") / "er", "plugins.txt", "dat"};
  // Each name also protects its parent folders: deep/er/x/y.bin keeps deep/er/x, deep/er and deep,
  // so the former file deep/er is not stale.
  const std::vector<fs::path> names = {fs::path("plugins") / "a.dll", fs::path("deep") / "er" / "x" / "y.bin"};
  const std::vector<fs::path> kept = {fs::path("data") / "keep.bin"};
  // plugins.txt and dat merely begin like, or are the beginning of, a staying name; whole parts
  // are compared, not text prefixes.
  EXPECT_EQ(stale_files(previous, names, kept), (std::vector<fs::path>{"plugins.txt", "dat"}));
}

// In models/a.bin the folder alone changed its spelling, so the folder is named and the file is
// not. For base/readme.txt it is the other way round. new/y and uninstall.exe have no earlier
// spelling to differ from.
TEST(InstallPlan, RespelledEntriesAreFoldersAndFilesInAnotherCase) {
  const std::vector<fs::path> previous = {fs::path("Models") / "a.bin", fs::path("base") / "README.txt",
                                          fs::path("same") / "x", path_from_text("Данные/Модель.bin")};
  const std::vector<fs::path> names = {fs::path("models") / "a.bin", fs::path("base") / "readme.txt",
                                       fs::path("same") / "x",       path_from_text("ДАННЫЕ/Модель.bin"),
                                       fs::path("new") / "y",        "uninstall.exe"};
  // Folders before what lies in them; an entry spelled as before is not named.
  EXPECT_EQ(respelled_entries(previous, names),
            (std::vector<fs::path>{"models", path_from_text("ДАННЫЕ"), fs::path("base") / "readme.txt"}));
  // Without a previous set, or with an identical one, there is nothing to respell.
  EXPECT_TRUE(respelled_entries({}, names).empty());
  EXPECT_TRUE(respelled_entries(previous, previous).empty());
}

TEST(InstallPlan, StaleAfterCommitComparesTheTwoUninstallers) {
  Index before = index_of(std::nullopt);
  // uninstall.exe is listed here but not in the new index; it still is not stale, because
  // stale_after_commit adds that name itself.
  before.files = {Entry{"a", 1, {}}, Entry{"Models/w.bin", 1, {}}, Entry{"gone", 1, {}}, Entry{"uninstall.exe", 1, {}}};
  Index after = index_of(std::nullopt);
  after.files = {Entry{"a", 1, {}}, Entry{"models/w.bin", 1, {}}};
  // Builds the payload in memory, since the comparison looks at the index alone.
  auto payload = [](const Index& index) { return std::optional<Payload>(Payload{"u", index, "", 0, 0, 0}); };
  EXPECT_EQ(stale_after_commit(payload(before), payload(after)), std::vector<fs::path>{"gone"});
  // Without the new set's list nothing is stale, whatever the previous one held.
  EXPECT_TRUE(stale_after_commit(payload(before), std::optional<Payload>()).empty());
  EXPECT_TRUE(stale_after_commit(payload(before), Error::own(ErrorKind::InvalidData, "damaged")).empty());
  // An uninstaller without a payload gives an empty previous set, so there is nothing to call
  // stale.
  EXPECT_TRUE(stale_after_commit(std::optional<Payload>(), payload(after)).empty());
}

TEST(InstallPlan, PreviousSetComesFromTheUninstallersIndex) {
  Index index = index_of(std::nullopt);
  index.files = {Entry{"a", 1, {}}, Entry{"b/c", 1, {}}};
  // The order of the index is kept and uninstall.exe is not added, unlike in name_list.
  EXPECT_EQ(previous_set(std::optional<Payload>(Payload{"u", index, "", 0, 0, 0})),
            (std::vector<fs::path>{"a", fs::path("b") / "c"}));
  EXPECT_TRUE(previous_set(std::optional<Payload>()).empty());
  // A failed read gives the same empty list as a file without a payload, so callers that must tell
  // them apart look at the Result itself.
  EXPECT_TRUE(previous_set(Error::own(ErrorKind::InvalidData, "damaged")).empty());
}

}  // namespace
}  // namespace qor
