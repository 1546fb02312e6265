/*
 * Runs uninstall_copy on real files, registry entries, shortcuts and running copies of the double.
 * A test lays out an install folder, passes an index of its files, then checks what is gone, what
 * the outcome defers until after exit, and what was reported or logged. The Uninstall tests call
 * it in the test program; the UninstallProcess tests start uninstall_probe.exe instead, so that
 * the running file can lie in the install folder or be killed midway. All of them share the user's
 * registry, data folders and shortcuts, so they cannot run side by side under one account.
 */
#include "uninstall/uninstall.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <sstream>
#include <thread>

#include "common/handle.h"
#include "common/product.h"
#include "common/text.h"
#include "system/windows/known_folder.h"
#include "system/windows/registry_entries.h"
#include "system/windows/shortcuts.h"
#include "tests/windows/test_support.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempFolder;

void put(const fs::path& file, std::string_view text = "x") {
  // Opening a file for writing does not create its folders, so they are made first.
  fs::create_directories(file.parent_path());
  test::write_file(file, text);
}

Index index_of(const std::vector<std::string>& paths) {
  Index index;
  index.version = "2.5.0";
  for (const std::string& p : paths) {
    Entry e;
    e.path = p;
    // Matches the one byte that put writes by default. The copied double is listed with it too and
    // is still expected to go, so a differing size does not keep a file.
    e.size = 1;
    index.files.push_back(e);
  }
  return index;
}

// Every report as "step done total", in order.
struct Reports {
  std::vector<std::string> lines;
  ProgressReceiver receiver() {
    // The receiver holds a pointer to this object, so the Reports must stay in place for as long
    // as the receiver is used.
    return [this](std::string_view step, uint64_t done, uint64_t total) {
      lines.push_back(std::string(step) + " " + std::to_string(done) + " " + std::to_string(total));
    };
  }
};

ScopedHandle hold(const fs::path& file) {
  // Reading is shared but deletion is not, so deleting the file fails with a sharing violation for
  // as long as this handle is open.
  return ScopedHandle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

fs::path shortcut_in(const GUID& base) { return *known_folder(base) / kShortcutName; }

bool has_line(const std::string& log, const std::string& line) {
  // The bracket before and the newline after anchor the search, so line has to match the log's
  // text up to the line's end and not just a part of it.
  return log.find("] " + line + "\n") != std::string::npos;
}

UninstallOutcome outcome_of(const UninstallResult& result) {
  // ADD_FAILURE marks the test as failed without leaving it; the empty outcome below lets the
  // caller's checks run on instead of reading a missing value.
  if (!result.ok()) ADD_FAILURE() << "stopped: " << result.message;
  return result.outcome.value_or(UninstallOutcome{});
}

// Paths compared as text, which GoogleTest prints readably.
std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(path_text(p));
  return out;
}
std::vector<std::string> texts(std::initializer_list<fs::path> paths) { return texts(std::vector<fs::path>(paths)); }

// The registry, data folders and shortcuts are the user's, shared by every test here.
class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override { clean_user_state(); }
  void TearDown() override { clean_user_state(); }

  // Works on the real data folders, registry entries and shortcuts of the account that runs the
  // tests, so settings of a product installed there are lost. It runs before a test too, because a
  // run that was killed never reached its TearDown. Errors are dropped: often there is nothing to
  // remove.
  static void clean_user_state() {
    (void)remove_registry_entries();
    std::error_code ignored;
    for (const fs::path& folder : data_folders()) fs::remove_all(folder, ignored);
    fs::remove(shortcut_in(FOLDERID_Programs), ignored);
    fs::remove(shortcut_in(FOLDERID_Desktop), ignored);
  }

  // The test program is not the uninstaller, so "uninstall.exe" is one of the entries.
  UninstallSeams seams() const {
    UninstallSeams c;
    // This path lies outside the install folder, so no file in there counts as the running
    // program.
    c.own_exe = test::module_folder() / L"uninstall_copy_test.exe";
    c.close.timeout = 10s;
    return c;
  }

  test::LogCapture log;
  TempFolder base{L"uninstall"};
  // Built from base, so it must stay declared below it. This is only a path: put or copy_double
  // creates the folder.
  fs::path folder = base.path() / L"QOR";
};

TEST_F(Uninstall, ClosesTheProductThenDeletesOnlySafeEntriesAndTheFoldersTheyEmptied) {
  const fs::path exe = test::copy_double(folder);
  test::Started product = test::start(exe, L"");
  // WM_CLOSE needs a window to go to, so the uninstall starts only once the double has one.
  ASSERT_TRUE(test::wait_for_window(product.pid));
  put(folder / L"models" / L"deep" / L"a.bin");
  put(folder / L"models" / L"b.bin");
  put(folder / L"uninstall.exe");
  put(folder / L"notes.txt");  // the user's own file: not listed, stays
  put(base.path() / L"x");     // what "../x" would reach
  put(folder / L"a" / L"b");   // what "a//b" and "a\b" would reach once normalised
  put(folder / L"y");          // what "./y" would reach

  Reports reports;
  UninstallResult result = uninstall_copy(
      folder, index_of({"qor.exe", "models/deep/a.bin", "../x", "a//b", "C:x", "a\\b", "./y", "", "models/b.bin"}),
      false, reports.receiver(), seams());
  const UninstallOutcome outcome = outcome_of(result);

  EXPECT_EQ(test::exit_code_after(product.process.get()), 0u) << "closed by WM_CLOSE";
  EXPECT_FALSE(test::exists(exe));
  EXPECT_FALSE(test::exists(folder / L"models"));
  EXPECT_FALSE(test::exists(folder / L"uninstall.exe"));
  EXPECT_TRUE(test::exists(base.path() / L"x"));
  EXPECT_TRUE(test::exists(folder / L"a" / L"b"));
  EXPECT_TRUE(test::exists(folder / L"y"));
  EXPECT_TRUE(test::exists(folder / L"notes.txt"));
  // Nine paths are listed, but only qor.exe, a.bin and b.bin are acceptable; uninstall.exe is
  // added to them, which gives 4. The six refused paths are neither deleted nor counted.
  EXPECT_EQ(reports.lines, (std::vector<std::string>{"close 0 1", "close 1 1", "remove 1 4", "remove 2 4", "remove 3 4",
                                                     "remove 4 4"}));
  EXPECT_TRUE(outcome.after_exit_files.empty());
  EXPECT_EQ(texts(outcome.after_exit_folders), texts({folder}));  // not empty: it stays
  EXPECT_TRUE(outcome.after_exit_trees.empty());

  const std::string text = log.text();
  EXPECT_TRUE(has_line(text, "uninstall 2.5.0 from " + path_text(folder) + ", data too: false")) << text;
  EXPECT_FALSE(has_line(text, "the registry names another copy: its uninstall entry and autostart are kept"));
  EXPECT_EQ(text.find("uninstall entry not removed"), std::string::npos) << "no entry at all is no failure";
  EXPECT_TRUE(has_line(text, "uninstalled")) << text;
}

TEST_F(Uninstall, RemovesStagingFoldersItsOwnShortcutsAndTheEmptiedFolder) {
  put(folder / L"qor.exe");
  put(folder / L"~setup-new" / L"models" / L"a.bin");
  // A product copy still running from the previous set of an interrupted install.
  const fs::path old_exe = test::copy_double(folder / L"~setup-old");
  test::Started old_copy = test::start(old_exe, L"");
  ASSERT_TRUE(test::wait_for_window(old_copy.pid));
  // Nothing is created at this path. The shortcut only has to name a target outside the install
  // folder.
  const fs::path other_exe = base.path() / L"Other" / L"qor.exe";
  ASSERT_TRUE(make_shortcut(shortcut_in(FOLDERID_Programs), folder / L"qor.exe").ok());
  ASSERT_TRUE(make_shortcut(shortcut_in(FOLDERID_Desktop), other_exe).ok());

  const UninstallOutcome outcome =
      outcome_of(uninstall_copy(folder, index_of({"qor.exe"}), false, drop_progress, seams()));

  EXPECT_EQ(test::exit_code_after(old_copy.process.get()), 0u);
  EXPECT_FALSE(test::exists(folder / L"~setup-new"));
  // Windows does not delete the file of a running program, so this folder can go only because the
  // copy inside it was closed first.
  EXPECT_FALSE(test::exists(folder / L"~setup-old"));
  EXPECT_FALSE(test::exists(shortcut_in(FOLDERID_Programs)));
  EXPECT_EQ(path_text(shortcut_target(shortcut_in(FOLDERID_Desktop)).value_or(L"")), path_text(other_exe))
      << "another copy's shortcut stays";
  EXPECT_FALSE(test::exists(folder)) << "nothing was left in it";
  EXPECT_TRUE(outcome.after_exit_files.empty());
  // The folder is already gone, so there is nothing left to defer.
  EXPECT_TRUE(outcome.after_exit_folders.empty());
}

// Plays a copy started with administrator rights: it cannot be opened for termination.
HANDLE refuse_termination(DWORD access, uint32_t pid) {
  // Only requests that include termination are refused, with the error Windows gives for a process
  // of higher rights. Others reach OpenProcess, so the product can still be looked up and waited
  // for.
  if ((access & PROCESS_TERMINATE) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return OpenProcess(access, FALSE, pid);
}

TEST_F(Uninstall, AProductThatDoesNotCloseStopsItBeforeAnythingIsDeleted) {
  const fs::path exe = test::copy_double(folder);
  put(folder / L"data.bin");
  ASSERT_TRUE(write_uninstall_entry(folder, "2.5.0", 1).ok());
  test::Started product = test::start(exe, L"--ignore");
  ASSERT_TRUE(test::wait_for_window(product.pid));

  UninstallSeams c = seams();
  // The close is expected to run out of time here, so the 10 s of seams() would only slow the
  // test.
  c.close.timeout = 1s;
  c.close.open_process = refuse_termination;
  Reports reports;
  UninstallResult result = uninstall_copy(folder, index_of({"qor.exe", "data.bin"}), true, reports.receiver(), c);
  // The handle from CreateProcessW has full access, so it can end the double although the seam
  // refuses that to the uninstaller. It comes before the first ASSERT, which would otherwise leave
  // the test with the double still running.
  TerminateProcess(product.process.get(), 9);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message,
            "QOR запущен от имени администратора, и установщику его не закрыть. Закройте QOR из меню значка в трее и "
            "повторите.");
  // Neither "close 1 1" nor a "remove" line follows: the run stopped while closing, so the files,
  // the registry entry and the data are all still there.
  EXPECT_EQ(reports.lines, std::vector<std::string>{"close 0 1"});
  EXPECT_TRUE(test::exists(folder / L"data.bin"));
  EXPECT_TRUE(read_installed().has_value());
  EXPECT_FALSE(has_line(log.text(), "removing settings and data"));
}

TEST_F(Uninstall, RegistryOfThisCopyIsRemovedButAnotherCopysIsKept) {
  put(folder / L"qor.exe");
  // Named in other letter case: still this copy.
  fs::path named = path_from_text(ascii_upper(path_text(folder)));
  ASSERT_TRUE(write_uninstall_entry(named, "2.5.0", 1).ok());
  ASSERT_TRUE(set_autostart(named / L"qor.exe", true).ok());
  (void)outcome_of(uninstall_copy(folder, index_of({"qor.exe"}), false, drop_progress, seams()));
  EXPECT_FALSE(read_installed().has_value());
  EXPECT_FALSE(read_string_value(HKEY_CURRENT_USER, kRunKey, kProductValue).has_value());

  // In the second run the registry names another folder. Its uninstall entry and autostart must
  // survive, while the files of this folder go as before. The first run deleted qor.exe, so it is
  // put back.
  const fs::path other = base.path() / L"Other";
  fs::create_directories(other);
  put(folder / L"qor.exe");
  ASSERT_TRUE(write_uninstall_entry(other, "2.4.0", 1).ok());
  ASSERT_TRUE(set_autostart(other / L"qor.exe", true).ok());
  (void)outcome_of(uninstall_copy(folder, index_of({"qor.exe"}), false, drop_progress, seams()));
  EXPECT_FALSE(test::exists(folder / L"qor.exe")) << "the files go all the same";
  std::optional<InstalledCopy> installed = read_installed();
  ASSERT_TRUE(installed.has_value());
  EXPECT_EQ(path_text(installed->location), path_text(other));
  EXPECT_EQ(read_string_value(HKEY_CURRENT_USER, kRunKey, kProductValue), path_text(other / L"qor.exe"));
  EXPECT_TRUE(has_line(log.text(), "the registry names another copy: its uninstall entry and autostart are kept"));
}

TEST_F(Uninstall, DataFoldersGoOnlyOnRequestAndAHeldOneIsDeferred) {
  const fs::path roaming = *known_folder(FOLDERID_RoamingAppData);
  const fs::path local = *known_folder(FOLDERID_LocalAppData);
  const fs::path product = path_from_text(kProductId), previous = path_from_text(previous_product_id());
  // Fixes the order as well as the set: roaming before local, and in each the current product
  // before the previous one.
  ASSERT_EQ(texts(data_folders()), texts({roaming / product, roaming / previous, local / product, local / previous}));
  for (const fs::path& f : data_folders()) put(f / L"inner" / L"settings.json", "{}");

  put(folder / L"qor.exe");
  const UninstallOutcome kept =
      outcome_of(uninstall_copy(folder, index_of({"qor.exe"}), false, drop_progress, seams()));
  for (const fs::path& f : data_folders()) EXPECT_TRUE(test::exists(f / L"inner" / L"settings.json")) << path_text(f);
  EXPECT_TRUE(kept.after_exit_trees.empty());
  EXPECT_TRUE(has_line(log.text(), "uninstalled")) << "the log stays open to the end";

  put(folder / L"qor.exe");
  // Held through the whole call and so past every retry, which makes this one of the four folders
  // the deferred one.
  ScopedHandle held = hold(local / product / L"inner" / L"settings.json");
  ASSERT_TRUE(held);
  const UninstallOutcome removed =
      outcome_of(uninstall_copy(folder, index_of({"qor.exe"}), true, drop_progress, seams()));
  held.reset();

  EXPECT_FALSE(test::exists(roaming / product));
  EXPECT_FALSE(test::exists(roaming / previous));
  EXPECT_FALSE(test::exists(local / previous));
  EXPECT_EQ(texts(removed.after_exit_trees), texts({local / product}));
  const std::string text = log.text();
  // The log holds both runs, and the first has already written "uninstalled". Searching from the
  // last "removing" line looks at the second run alone.
  const size_t removing = text.rfind("] removing settings and data\n");
  ASSERT_NE(removing, std::string::npos);
  EXPECT_EQ(text.find("] uninstalled\n", removing), std::string::npos) << "lines after closing the log are dropped";
}

TEST_F(Uninstall, AFileHeldForAMomentGoesAndOneHeldLongerIsDeferred) {
  put(folder / L"qor.exe");
  put(folder / L"brief.bin");
  put(folder / L"models" / L"deep" / L"long.bin");
  put(folder / L"models" / L"other.bin");
  ScopedHandle brief = hold(folder / L"brief.bin");
  // Held until uninstall_copy has returned, so the retries run out on this file and it is
  // deferred.
  ScopedHandle longer = hold(folder / L"models" / L"deep" / L"long.bin");
  ASSERT_TRUE(brief && longer);
  // The hold lasts a moment, well inside the 4.5 s of retries; nothing is checked after a sleep.
  std::thread release([&brief] {
    std::this_thread::sleep_for(600ms);
    brief.reset();
  });
  Reports reports;
  const UninstallOutcome outcome =
      outcome_of(uninstall_copy(folder, index_of({"brief.bin", "models/deep/long.bin", "models/other.bin", "qor.exe"}),
                                false, reports.receiver(), seams()));
  // The thread uses brief by reference, so it must have ended before brief is looked at or
  // destroyed. A std::thread destroyed while still joinable would also end the whole test program.
  release.join();
  longer.reset();

  EXPECT_FALSE(test::exists(folder / L"brief.bin"));
  EXPECT_FALSE(test::exists(folder / L"qor.exe")) << "the entries after a deferred one are still deleted";
  EXPECT_EQ(texts(outcome.after_exit_files), texts({folder / L"models" / L"deep" / L"long.bin"}));
  // The folders that the deferred file keeps, innermost first, then the install folder; "rmdir"
  // after exit removes each only when empty.
  EXPECT_EQ(texts(outcome.after_exit_folders), texts({folder / L"models" / L"deep", folder / L"models", folder}));
  // Four listed files and uninstall.exe make 5. It is counted although this test never created
  // one, and the deferred file counts as a finished step too.
  EXPECT_EQ(reports.lines.back(), "remove 5 5");
  const std::string text = log.text();
  // The log names the file relative to the install folder and with backslashes, although the index
  // lists it with slashes.
  EXPECT_NE(text.find("] models\\deep\\long.bin not removed, after exit then: "), std::string::npos) << text;
}

// The uninstaller as a process of its own: uninstall_probe.exe runs uninstall_copy.
struct ProbeRun {
  DWORD exit_code = STILL_ACTIVE;
  std::string out;
};

class UninstallProcess : public Uninstall {
 protected:
  fs::path write_list(const std::vector<std::string>& entries) {
    std::string text = "2.5.0\n";
    for (const std::string& e : entries) text += e + "\n";
    // The list and out.txt lie beside the install folder, not in it: there they would keep it from
    // becoming empty.
    const fs::path list = base.path() / L"list.txt";
    test::write_file(list, text);
    return list;
  }
  test::Started start_probe(const fs::path& program, const fs::path& list) {
    // start() passes the arguments on unchanged, so each path is quoted here. None ends in a
    // backslash, which would escape its closing quote. Without --data the probe leaves the data
    // folders alone.
    return test::start(program, L"\"" + folder.native() + L"\" \"" + list.native() + L"\" \"" + out().native() + L"\"");
  }
  ProbeRun run_probe(const fs::path& program, const fs::path& list) {
    test::Started probe = start_probe(program, list);
    ProbeRun run;
    // out.txt is complete only when the probe has ended, so the wait comes before the read. After
    // a time-out the code is STILL_ACTIVE and the callers' check for 0 fails.
    run.exit_code = test::exit_code_after(probe.process.get());
    run.out = test::read_file(out());
    return run;
  }
  fs::path out() const { return base.path() / L"out.txt"; }
  fs::path copy_probe(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(test::module_folder() / L"uninstall_probe.exe", to, fs::copy_options::overwrite_existing);
    return to;
  }
};

TEST_F(UninstallProcess, RunFromTheInstallFolderTheUninstallerDefersItselfAndTheFolder) {
  put(folder / L"qor.exe");
  put(folder / L"data" / L"a.bin");
  const fs::path uninstaller = copy_probe(folder / L"uninstall.exe");
  ProbeRun run = run_probe(uninstaller, write_list({"qor.exe", "data/a.bin"}));
  ASSERT_EQ(run.exit_code, 0u) << run.out;
  // Two removals, not three: the running uninstall.exe is left out of the count and comes back as
  // the "file" line. The folder holding it is named after it, since it can be removed only once
  // that file is gone.
  EXPECT_EQ(run.out,
            "progress close 0 1\nprogress close 1 1\nprogress remove 1 2\nprogress remove 2 2\n"
            "file " +
                path_text(uninstaller) + "\nfolder " + path_text(folder) + "\nend\n");
  EXPECT_TRUE(test::exists(uninstaller));
  EXPECT_FALSE(test::exists(folder / L"qor.exe"));
  EXPECT_FALSE(test::exists(folder / L"data"));
}

TEST_F(UninstallProcess, RunUnderAnotherNameItDeletesUninstallExeLikeAnyEntry) {
  put(folder / L"qor.exe");
  put(folder / L"uninstall.exe");
  const fs::path running = copy_probe(folder / L"uninstall-copy.exe");
  ProbeRun run = run_probe(running, write_list({"qor.exe"}));
  ASSERT_EQ(run.exit_code, 0u) << run.out;
  // Here uninstall.exe is not the running file, so it is deleted and counted: with qor.exe that
  // makes 2. The running uninstall-copy.exe is not listed and gets no "file" line, but it keeps
  // the folder from being empty, so the folder is deferred.
  EXPECT_EQ(run.out,
            "progress close 0 1\nprogress close 1 1\nprogress remove 1 2\nprogress remove 2 2\n"
            "folder " +
                path_text(folder) + "\nend\n");
  EXPECT_FALSE(test::exists(folder / L"uninstall.exe"));
  EXPECT_TRUE(test::exists(running));
}

TEST_F(UninstallProcess, AKilledUninstallCanBeRunAgainAndCompletes) {
  put(folder / L"qor.exe");
  put(folder / L"a" / L"first.bin");
  put(folder / L"b" / L"held.bin");
  put(folder / L"c" / L"last.bin");
  put(folder / L"uninstall.exe");
  ASSERT_TRUE(write_uninstall_entry(folder, "2.5.0", 1).ok());
  // Run from outside the install folder, so that the second run can remove the folder completely
  // and has nothing to defer.
  const fs::path probe = test::module_folder() / L"uninstall_probe.exe";
  const fs::path list = write_list({"a/first.bin", "b/held.bin", "c/last.bin", "qor.exe"});

  {
    // The probe stalls on the held file (its retries take about 4.5 s); it is ended there.
    ScopedHandle held = hold(folder / L"b" / L"held.bin");
    ASSERT_TRUE(held);
    test::Started first = start_probe(probe, list);
    // Relies on the entries going in list order: once folder a is gone, held.bin is next and
    // c/last.bin has not been reached. Polling every 50 ms leaves ample time to end the probe
    // within its retries.
    ASSERT_TRUE(test::wait_until([&] { return !test::exists(folder / L"a"); })) << "the first entry went";
    ASSERT_TRUE(TerminateProcess(first.process.get(), 77));
    // The probe itself returns only 0, 1 or 2, so 77 shows that the kill came before its own end.
    ASSERT_EQ(test::exit_code_after(first.process.get()), 77u) << "ended midway, not finished";
  }
  EXPECT_TRUE(test::exists(folder / L"c" / L"last.bin"));
  // The uninstall entry outlives the interrupted run, so the copy is still registered when the
  // uninstall is started again.
  EXPECT_TRUE(read_installed().has_value());

  ProbeRun again = run_probe(probe, list);
  ASSERT_EQ(again.exit_code, 0u) << again.out;
  // The total is 5 again: a/first.bin went in the first run, and a listed file that is already
  // missing counts as done. "end" right after the last step means that nothing was deferred.
  EXPECT_NE(again.out.find("progress remove 5 5\nend\n"), std::string::npos) << again.out;
  EXPECT_FALSE(test::exists(folder)) << "everything went, the folder too";
  EXPECT_FALSE(read_installed().has_value());
}

}  // namespace
}  // namespace qor
