/*
 * Installs fixture payloads into temporary folders and compares whole-folder snapshots, so that a
 * lost, extra or altered file fails a test. An Installer holds the target folder, options and
 * seams and collects the progress reports of its latest run. Successful installs are measured
 * against the fixture's own tree, refused ones against a snapshot taken just before. The tests
 * that need fault points interrupt an upgrade from v1 to v2 and compare what is left with a whole
 * copy; those that arm a fault in this process disarm it before they settle or check the folder.
 */
#include "install/install_copy.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <thread>

#include "common/product.h"
#include "common/text.h"
#include "install/fault_point.h"
#include "install/journal.h"
#include "system/windows/known_folder.h"
#include "system/windows/registry_entries.h"
#include "tests/install/install_fixture.h"
#include "tests/windows/test_support.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using test::Tree;
using test::tree_of;

struct Report {
  std::string step;
  uint64_t done;
  uint64_t total;
  bool operator==(const Report&) const = default;
};

// Installs with the shortcuts and the autostart left alone unless a test says otherwise.
struct Installer {
  fs::path folder;
  InstallOptions options;
  InstallSeams seams;
  std::vector<Report> reports;

  // The target is kept twice: run installs into options.folder, while settle and the tests look at
  // folder, so the two must name the same place.
  explicit Installer(fs::path f) : folder(std::move(f)) {
    options.folder = folder;
    options.programs_shortcut = ShortcutChoice::Leave;
    options.desktop_shortcut = ShortcutChoice::Leave;
  }
  // Clears the reports first, so they cover the latest run only; options and seams carry over to
  // the next run.
  InstallResult run(std::wstring_view fixture) {
    reports.clear();
    return install_copy(
        test::fixture_payload(fixture), options,
        [this](std::string_view step, uint64_t done, uint64_t total) {
          reports.push_back(Report{std::string(step), done, total});
        },
        seams);
  }
  Status settle() const { return settle_transaction(folder, folder / kStagingFolder, folder / kOldFolder); }
};

// What a folder must hold after installing a fixture: its files and the uninstaller.
Tree expected_after(std::wstring_view fixture, const fs::path& installed) {
  Tree tree = tree_of(test::fixtures() / fixture);
  // The uninstaller's bytes are taken from the installed copy itself, so call this after the
  // install; what the uninstaller carries is checked separately through read_payload.
  tree["uninstall.exe"] = test::read_file(installed / L"uninstall.exe");
  return tree;
}

std::string run_value() { return read_string_value(HKEY_CURRENT_USER, kRunKey, kProductValue).value_or("<none>"); }

fs::path settings_file() {
  std::optional<fs::path> roaming = known_folder(FOLDERID_RoamingAppData);
  return roaming ? *roaming / std::string(kProductId) / L"settings.json" : fs::path();
}

// Polls every 50 ms and asks once more after the deadline, so a condition that came true during
// the last sleep still counts. Even with a limit of 0 the condition is checked once.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

TEST(InstallCopy, FirstInstallCreatesTheFolderAndRecordsTheCopy) {
  test::LogCapture log;
  test::TempFolder temp;
  Installer install(temp.path() / L"not yet" / L"QOR");
  const std::string run_before = run_value();
  const std::string settings_before = test::read_file(settings_file());

  InstallResult result = install.run(L"v1");
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(result.outcome->version, "1.0.0");
  EXPECT_FALSE(result.outcome->launched);
  EXPECT_EQ(tree_of(install.folder), expected_after(L"v1", install.folder));

  // The uninstaller carries the installed index and no data.
  Result<std::optional<Payload>> uninstaller = read_payload(install.folder / L"uninstall.exe");
  ASSERT_TRUE(uninstaller && uninstaller->has_value());
  EXPECT_EQ((*uninstaller)->index, installed_index(test::fixture_payload(L"v1").index));
  EXPECT_EQ((*uninstaller)->data_length, 0u);

  std::optional<InstalledCopy> recorded = read_installed();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->location, install.folder);
  EXPECT_EQ(recorded->version, "1.0.0");
  // The autostart left alone: neither the Run value nor settings.json is touched.
  EXPECT_EQ(run_value(), run_before);
  EXPECT_EQ(test::read_file(settings_file()), settings_before);

  // Guards the end() - 4 below: with fewer reports the range would start before the vector's
  // beginning.
  ASSERT_GE(install.reports.size(), 4u);
  EXPECT_EQ(install.reports.front(), (Report{"program", 0, test::fixture_payload(L"v1").index.files[0].size}));
  EXPECT_EQ(std::vector<Report>(install.reports.end() - 4, install.reports.end()),
            (std::vector<Report>{{"close", 0, 1}, {"close", 1, 1}, {"finish", 0, 1}, {"finish", 1, 1}}));
  EXPECT_NE(log.text().find("] install 1.0.0 into " + path_text(install.folder) + "\n"), std::string::npos);
  EXPECT_NE(log.text().find("] installed 1.0.0, started: false\n"), std::string::npos);
}

TEST(InstallCopy, UpgradeRemovesDroppedFilesAndTheFoldersTheyEmptied) {
  test::TempFolder temp;
  Installer install(temp.path() / L"QOR");
  ASSERT_TRUE(install.run(L"v1").ok());
  // A file the installer did not place must survive the removal of the files that v2 drops.
  test::write_file(install.folder / L"user-notes.txt", "not ours");
  InstallResult result = install.run(L"v2");
  ASSERT_TRUE(result.ok()) << result.message;
  Tree expected = expected_after(L"v2", install.folder);
  expected["user-notes.txt"] = "not ours";
  EXPECT_EQ(tree_of(install.folder), expected);  // base/old-only is gone with its file
}

// Comparing bytes cannot show that a file was rewritten with the same content; the last-write time
// can.
FILETIME written_at(const fs::path& file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

TEST(InstallCopy, LeanUpdateReplacesOnlyTheCarriedFiles) {
  test::TempFolder temp;
  Installer install(temp.path() / L"QOR");
  ASSERT_TRUE(install.run(L"v1").ok());
  const fs::path keep = install.folder / L"data" / L"keep.bin";
  const FILETIME keep_written = written_at(keep);
  const FILETIME exe_written = written_at(install.folder / L"qor.exe");

  InstallResult result = install.run(L"v2-lean");
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(tree_of(install.folder), expected_after(L"v2", install.folder));
  const FILETIME keep_now = written_at(keep);
  const FILETIME exe_now = written_at(install.folder / L"qor.exe");
  EXPECT_EQ(CompareFileTime(&keep_written, &keep_now), 0) << "kept files are never rewritten";
  EXPECT_EQ(CompareFileTime(&exe_written, &exe_now), 0);
  // The new uninstaller lists the carried and the kept files.
  Result<std::optional<Payload>> uninstaller = read_payload(install.folder / L"uninstall.exe");
  ASSERT_TRUE(uninstaller && uninstaller->has_value());
  EXPECT_EQ((*uninstaller)->index, installed_index(test::fixture_payload(L"v2-lean").index));
}

// Each case starts from an emptied folder, plants its own obstacle, and expects one exact message
// and an unchanged tree. The snapshot is taken after prepare, so the planted files, a staging
// folder among them, must survive too.
TEST(InstallCopy, RefusalsLeaveTheFolderAsItWas) {
  test::TempFolder temp;
  const fs::path folder = temp.path() / L"QOR";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::wstring fixture;
    // A null function leaves the install with its default seams; the loop tests for it, since
    // calling an empty std::function throws.
    std::function<InstallSeams()> seams;
    std::string message;
  };
  const std::string in_folder = "В папке " + path_text(folder) + " стоит ";
  const std::string choose = ". Выберите для QOR другую папку: эти две программы ставятся рядом, а не друг на друга.";
  Installer previous(folder);
  const Case cases[] = {
      {"development build", [&] { test::write_file(folder / L"qor-dev.exe", "MZ"); }, L"v1", nullptr,
       in_folder + "QOR Dev" + choose},
      {"uninstaller without payload", [&] { test::write_file(folder / L"uninstall.exe", "MZ plain"); }, L"v1", nullptr,
       in_folder + "другая программа" + choose},
      {"another product", [&] { fs::copy_file(test::fixtures() / L"other-uninstall.exe", folder / L"uninstall.exe"); },
       L"v1", nullptr, in_folder + "com.other.app" + choose},
      {"a lean update whose kept file changed",
       [&] {
         ASSERT_TRUE(previous.run(L"v1").ok());
         std::string keep = test::read_file(folder / L"data" / L"keep.bin");
         // Flips one bit of the byte at index 100. The size stays the same, so only a check of the
         // content can find the change.
         keep[100] ^= 1;
         test::write_file(folder / L"data" / L"keep.bin", keep);
       },
       L"v2-lean", nullptr, "Установленный QOR не совпадает с обновлением. Скачайте установщик заново."},
      {"not enough free space", [] {}, L"claims-100mib",
       [] {
         InstallSeams seams;
         // Reports 131 * 1048576 = 137363456 bytes free, one megabyte below the 132 in the
         // message, so the refusal is tested close to its limit.
         seams.free_space = [](const fs::path&) -> Result<uint64_t> { return uint64_t{131} * 1048576; };
         return seams;
       },
       "На диске не хватает места: нужно 132 МБ, свободно 131 МБ."},
      {"a damaged commit marker",
       [&] {
         ASSERT_TRUE(previous.run(L"v1").ok());
         fs::create_directories(folder / kStagingFolder);
         // The marker exists but its content is not accepted: existence alone must not be taken
         // for a commit.
         test::write_file(folder / kStagingFolder / kMarkerFile, "committed\n");
       },
       L"v2", nullptr, "Не убралась прошлая установка: invalid commit marker"},
      {"a journal outside the folder",
       [&] {
         ASSERT_TRUE(previous.run(L"v1").ok());
         fs::create_directories(folder / kStagingFolder);
         // The file holds the JSON text ["..\\qor.exe"], which parses to ..\qor.exe, a path that
         // climbs out of the install folder into its parent, where nothing belongs to the copy.
         test::write_file(folder / kStagingFolder / kJournalFile, "[\"..\\\\qor.exe\"]");
       },
       L"v2", nullptr, "Не убралась прошлая установка: invalid transaction path"},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    c.prepare();
    const Tree before = tree_of(folder);
    Installer install(folder);
    if (c.seams) install.seams = c.seams();
    InstallResult result = install.run(c.fixture);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(tree_of(folder), before) << c.name;
  }
}

TEST(InstallCopy, DamagedJournalIsReportedAsADamagedInstaller) {
  test::TempFolder temp;
  Installer install(temp.path() / L"QOR");
  ASSERT_TRUE(install.run(L"v1").ok());
  fs::create_directories(install.folder / kStagingFolder);
  // The bare word oops is not valid JSON, so reading the journal fails at parsing, before a path
  // in it can be judged; the message therefore differs from that for a well-formed journal with a
  // bad path.
  test::write_file(install.folder / kStagingFolder / kJournalFile, "[\"a\", oops]");
  const Tree before = tree_of(install.folder);
  InstallResult result = install.run(L"v2");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message.rfind("Установщик повреждён (", 0), 0u) << result.message;
  EXPECT_EQ(tree_of(install.folder), before);
}

TEST(InstallCopy, OwnersThatAreOursAreInstalledOver) {
  for (const char* owner : {"previous product identifier", "uninstaller without payload beside qor.exe"}) {
    test::TempFolder temp;
    Installer install(temp.path() / L"QOR");
    fs::create_directories(install.folder);
    if (std::string_view(owner) == "previous product identifier") {
      fs::copy_file(test::fixtures() / L"previous-uninstall.exe", install.folder / L"uninstall.exe");
    } else {
      test::write_file(install.folder / L"uninstall.exe", "MZ plain");
      // The qor.exe is what tells this folder from the refused one, where the same plain
      // uninstaller stands alone.
      test::write_file(install.folder / L"qor.exe", "MZ old product");
    }
    InstallResult result = install.run(L"v1");
    ASSERT_TRUE(result.ok()) << owner << ": " << result.message;
    EXPECT_EQ(tree_of(install.folder), expected_after(L"v1", install.folder)) << owner;
  }
}

TEST(InstallCopy, FailedUnpackLeavesThePreviousCopyAndNoStagingFolder) {
  test::TempFolder temp;
  Installer install(temp.path() / L"QOR");
  ASSERT_TRUE(install.run(L"v1").ok());
  const Tree before = tree_of(install.folder);
  // read_payload accepts v2-cut, or fixture_payload would abort, so the missing data comes to
  // light only during the install itself.
  InstallResult result = install.run(L"v2-cut");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message,
            "Установщик повреждён (the data ends before the files do). Скачайте его заново: "
            "https://localhost/QOR-Setup.exe");
  EXPECT_EQ(tree_of(install.folder), before);
}

TEST(InstallCopy, TheRunningProductIsClosedBeforeTheSwap) {
  test::LogCapture log;
  test::TempFolder temp;
  Installer install(temp.path() / L"QOR");
  ASSERT_TRUE(install.run(L"v1").ok());
  test::Started product = test::start(install.folder / L"qor.exe", L"");
  // Without a window there would be nothing to receive WM_CLOSE, so the install may not start
  // before one exists.
  ASSERT_TRUE(test::wait_for_window(product.pid));

  InstallResult result = install.run(L"v2");
  ASSERT_TRUE(result.ok()) << result.message;
  // The wait of 0 ms demands that the process is already gone when the install returns; code 0
  // tells a normal close from a termination, which gives 1.
  EXPECT_EQ(test::exit_code_after(product.process.get(), 0ms), 0u) << "closed on WM_CLOSE before the swap";
  EXPECT_FALSE(result.outcome->launched);
  EXPECT_EQ(tree_of(install.folder), expected_after(L"v2", install.folder));
}

TEST(InstallCopy, RestartWithStartsTheProductWithExactlyItsArguments) {
  test::TempFolder temp;
  Installer install(temp.path() / L"QOR");
  // The double takes --echo as its own switch and echoes only what follows, so the expected text
  // has the folder and then "two words", without the switch.
  install.options.restart_with = std::vector<std::u16string>{u"--echo", u"two words", u"Привет"};
  InstallResult result = install.run(L"v1");
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_TRUE(result.outcome->launched);
  EXPECT_EQ(std::vector<Report>(install.reports.end() - 2, install.reports.end()),
            (std::vector<Report>{{"launch", 0, 1}, {"launch", 1, 1}}));
  // The double writes its folder and arguments, each followed by a NUL.
  const fs::path echoed = install.folder / L"argv.txt";
  ASSERT_TRUE(wait_until([&] { return test::read_file(echoed).size() > 0; }));
  // The s suffix keeps the embedded NULs; a plain literal would end at the first one when turned
  // into a string.
  EXPECT_EQ(test::read_file(echoed), path_text(install.folder) + "\0two words\0Привет\0"s);
}

#ifdef QOR_FAULT_POINTS

TEST(InstallCopy, AFailedSwapStartsTheProductAgainWhenItWasRunning) {
  test::NullStdHandles quiet;  // Explorer, which starts the product, would keep the test's streams
  test::LogCapture log;
  test::TempFolder temp;
  Installer install(temp.path() / L"QOR");
  ASSERT_TRUE(install.run(L"v1").ok());
  const Tree before = tree_of(install.folder);
  test::Started product = test::start(install.folder / L"qor.exe", L"");
  ASSERT_TRUE(test::wait_for_window(product.pid));

  fault::arm_stage("before placing", fault::Action::Fail);
  InstallResult result = install.run(L"v2");
  fault::disarm();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message.rfind("Файлы не встали на место: fault injected at before placing", 0), 0u)
      << result.message;
  EXPECT_EQ(test::exit_code_after(product.process.get(), 0ms), 0u);
  EXPECT_EQ(tree_of(install.folder), before);
  EXPECT_NE(log.text().find("] swap failed, recovering the previous set: fault injected"), std::string::npos);

  const fs::path exe = install.folder / L"qor.exe";
  // The first process has already been seen to exit, so a process found here has to be a new one.
  ASSERT_TRUE(wait_until([&] { return !find_product_processes(exe).empty(); })) << "started again";
  // Windows does not delete the file of a running program, so the product must be closed before
  // the temporary folder is removed.
  ASSERT_TRUE(close_running(exe));
}

// The reference trees of the previous and the new copy, each from an install of its own.
struct Sets {
  test::TempFolder temp{L"sets"};
  Tree previous;
  Tree next;
  Tree stale;  // files of the previous copy that the new one drops, with their folders
  Sets() {
    Installer a(temp.path() / L"previous");
    Installer b(temp.path() / L"next");
    EXPECT_TRUE(a.run(L"v1").ok());
    EXPECT_TRUE(b.run(L"v1").ok());
    EXPECT_TRUE(b.run(L"v2").ok());
    previous = tree_of(a.folder);
    next = tree_of(b.folder);
    for (const auto& [path, bytes] : previous) {
      // Only paths missing from the new copy count; a file whose bytes changed but whose path
      // remains is not stale.
      if (!next.contains(path)) stale[path] = bytes;
    }
  }
};

// Fails the install at every fault point in turn; the swap's own undo and the next settle
// leave exactly the previous copy, or exactly the new one when the swap had committed.
TEST(InstallCopyFaults, AnInjectedFailureAtAnyPointLeavesOneWholeCopy) {
  Sets sets;
  int point = 1;
  for (;; ++point) {
    test::TempFolder temp;
    Installer install(temp.path() / L"QOR");
    ASSERT_TRUE(install.run(L"v1").ok());
    fault::arm(point, fault::Action::Fail);
    InstallResult result = install.run(L"v2");
    // When fewer points were passed than the armed number, the install ran through undisturbed and
    // the loop ends. With 14 points, for example, point 15 is armed, passed() gives 14, and this
    // is the last lap.
    const bool reached = fault::passed() >= point;
    fault::disarm();
    ASSERT_TRUE(install.settle()) << "point " << point;
    // The tree has to agree with what the install reported, not merely be one of the two sets.
    EXPECT_EQ(tree_of(install.folder), result.ok() ? sets.next : sets.previous) << "point " << point;
    if (!reached) break;
  }
  // The loop stops at the first unreached point, so 15 means that at least 14 points were really
  // hit.
  EXPECT_GE(point, 15);
}

// Ends a separate install process at every fault point in turn, so that nothing in memory
// runs; the next settle restores the previous copy or finishes the new one.
TEST(InstallCopyFaults, AnInstallEndedAtAnyPointIsSettledByTheNextRun) {
  test::NullStdHandles quiet;
  Sets sets;
  const fs::path probe = test::module_folder() / L"install_probe.exe";
  int point = 1;
  for (;; ++point) {
    test::TempFolder temp;
    Installer install(temp.path() / L"QOR");
    ASSERT_TRUE(install.run(L"v1").ok());
    test::Started run = test::start(probe, L"\"" + (test::fixtures() / L"v2.exe").native() + L"\" \"" +
                                               install.folder.native() + L"\" " + std::to_wstring(point));
    ASSERT_TRUE(run.process);
    const DWORD code = test::exit_code_after(run.process.get(), 120s);
    ASSERT_TRUE(code == 0 || code == 77) << "point " << point << " exit " << code;
    const fs::path new_set = install.folder / kStagingFolder;
    // Has to be read before settle, which clears the staging folder together with the marker. A
    // finished install counts as committed even though its marker may be gone.
    const bool committed = code == 0 || fs::exists(new_set / kMarkerFile);
    ASSERT_TRUE(install.settle()) << "point " << point;
    Tree now = tree_of(install.folder);
    if (!committed) {
      EXPECT_EQ(now, sets.previous) << "point " << point;
    } else {
      // Ended between the commit and the removal of dropped files: those stay, whole.
      for (const auto& [path, bytes] : sets.stale) {
        // Only an intact dropped file is forgiven. One with altered bytes stays in the map and
        // fails the comparison below.
        if (now.contains(path) && now[path] == bytes) now.erase(path);
      }
      EXPECT_EQ(now, sets.next) << "point " << point;
    }
    if (code == 0) break;
  }
  EXPECT_GE(point, 15);
}

#endif

}  // namespace
}  // namespace qor
