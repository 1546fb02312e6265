#include "system/windows/running_product.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/text.h"
#include "tests/windows/test_support.h"

namespace qor {
namespace {

using namespace std::chrono_literals;
using test::exit_code_after;
using test::start;
using test::TempFolder;

// Changes only the time limit, so the options keep their default way of opening processes unless a
// test replaces it.
CloseOptions quick(std::chrono::milliseconds timeout) {
  CloseOptions options;
  options.timeout = timeout;
  return options;
}

bool contains(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Three lookups that must come back empty without an error: a file that is not running, a file
// that does not exist and a drive root, which has no file name to match.
TEST(RunningProduct, NothingRunningClosesNothingAndLogsNothing) {
  test::LogCapture log;
  TempFolder folder;
  std::filesystem::path exe = test::copy_double(folder.path());
  EXPECT_TRUE(find_product_processes(exe).empty());
  EXPECT_TRUE(find_product_processes(folder.path() / L"missing" / L"qor.exe").empty());
  EXPECT_TRUE(find_product_processes(std::filesystem::path(L"C:\\")).empty());
  Result<CloseOutcome> outcome = close_running(exe, quick(2s));
  ASSERT_TRUE(outcome.ok());
  EXPECT_FALSE(outcome->closed_any);
  EXPECT_EQ(log.text(), "");
}

TEST(RunningProduct, CopyThatClosesOnWmCloseEndsByItself) {
  test::LogCapture log;
  TempFolder folder;
  std::filesystem::path exe = test::copy_double(folder.path());
  // Two top-level windows: the double ends only once both have got WM_CLOSE.
  test::Started copy = start(exe, L"--windows=2");
  ASSERT_TRUE(copy.process);
  ASSERT_TRUE(test::wait_for_window(copy.pid));
  // Windows paths ignore letter case, so the differently written name must still find the running
  // copy.
  std::filesystem::path other_case = folder.path() / L"QOR.EXE";
  EXPECT_EQ(find_product_processes(other_case), std::vector<uint32_t>{copy.pid});

  // The generous limit keeps a slow machine from reaching the deadline, which would turn the
  // expected exit code 0 into a forced end.
  Result<CloseOutcome> outcome = close_running(exe, quick(test::kWaitBound));
  ASSERT_TRUE(outcome.ok()) << outcome.error().text;
  EXPECT_TRUE(outcome->closed_any);
  EXPECT_EQ(exit_code_after(copy.process.get()), 0u) << "closed by itself, not terminated";
  EXPECT_EQ(log.text().find("did not close"), std::string::npos);
}

TEST(RunningProduct, CopyIgnoringWmCloseIsEndedAfterTheDeadline) {
  test::LogCapture log;
  TempFolder folder;
  std::filesystem::path exe = test::copy_double(folder.path());
  // This copy has a window and receives the request but never acts on it, so only the deadline can
  // end it.
  test::Started copy = start(exe, L"--ignore");
  ASSERT_TRUE(test::wait_for_window(copy.pid));

  Result<CloseOutcome> outcome = close_running(exe, quick(1500ms));
  ASSERT_TRUE(outcome.ok()) << outcome.error().text;
  EXPECT_TRUE(outcome->closed_any);
  // Exit code 1 marks a terminated copy; one that closes by itself returns 0.
  EXPECT_EQ(exit_code_after(copy.process.get()), 1u);
  EXPECT_NE(log.text().find("] overlay " + std::to_string(copy.pid) + " did not close in 1500ms, ending it\n"),
            std::string::npos)
      << log.text();
  // Whole seconds are written as seconds, while the 1500ms above stay in milliseconds.
  EXPECT_EQ(format_limit(kCloseTimeout), "40s");
}

// One copy closes after 4 s and the other never does, and both are handled in one call with an 8 s
// limit. The slow one must end by itself, the stubborn one must be terminated, and the whole call
// must last about as long as the single limit.
TEST(RunningProduct, AllCopiesShareOneDeadline) {
  test::LogCapture log;
  TempFolder folder;
  std::filesystem::path exe = test::copy_double(folder.path());
  test::Started slow = start(exe, L"--delay=4000");
  ASSERT_TRUE(test::wait_for_window(slow.pid));
  test::Started stubborn = start(exe, L"--ignore");
  ASSERT_TRUE(test::wait_for_window(stubborn.pid));
  std::vector<uint32_t> found = find_product_processes(exe);
  // Must be exactly two, as found[0] is read further down to report the order, which is not fixed.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(contains(found, slow.pid) && contains(found, stubborn.pid));

  // The slow copy has 4 s to spare and the limit 3 s, so that a loaded machine changes neither.
  const auto began = std::chrono::steady_clock::now();
  Result<CloseOutcome> outcome = close_running(exe, quick(8s));
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(outcome.ok()) << outcome.error().text;
  EXPECT_EQ(exit_code_after(slow.process.get()), 0u);
  EXPECT_EQ(exit_code_after(stubborn.process.get()), 1u);
  // A deadline per copy would take 4 s + 8 s when the slow copy comes first.
  EXPECT_LT(took, 11s) << "order: " << (found[0] == slow.pid ? "slow first" : "stubborn first");
  // The stubborn copy must get its full 8 s before it is ended. The 100 ms of slack allow for
  // timer granularity.
  EXPECT_GE(took, 7900ms);
  EXPECT_EQ(log.text().find("overlay " + std::to_string(slow.pid) + " did not close"), std::string::npos);
}

// Copies are told apart by their full path. Both folders hold a file of the same name, so matching
// by name alone would close a program that belongs to another installation.
TEST(RunningProduct, CopiesInOtherFoldersAreNeverTouched) {
  TempFolder ours_folder(L"ours");
  TempFolder other_folder(L"other");
  std::filesystem::path ours = test::copy_double(ours_folder.path());
  std::filesystem::path other = test::copy_double(other_folder.path());
  test::Started other_copy = start(other, L"");
  ASSERT_TRUE(test::wait_for_window(other_copy.pid));

  EXPECT_TRUE(find_product_processes(ours).empty());
  Result<CloseOutcome> outcome = close_running(ours, quick(1s));
  ASSERT_TRUE(outcome.ok());
  EXPECT_FALSE(outcome->closed_any);
  // Shows that nothing was asked of the other copy: a WM_CLOSE would end it well within this pause.
  EXPECT_EQ(exit_code_after(other_copy.process.get(), 500ms), static_cast<DWORD>(STILL_ACTIVE));

  // Same file name, other image: a program named qor.exe elsewhere is no copy of ours either.
  ASSERT_TRUE(close_running(other, quick(test::kWaitBound)).ok());
  EXPECT_EQ(exit_code_after(other_copy.process.get()), 0u);
}

// Plays a copy started with administrator rights: it cannot be opened for termination but
// answers the limited query. Wine runs everything elevated, so only the open is played.
HANDLE refuse_termination(DWORD access, uint32_t pid) {
  // Any request that includes the right to terminate fails, even in combination with other rights;
  // queries pass through to the real process.
  if ((access & PROCESS_TERMINATE) != 0) {
    // The error code is what separates a refusal from a process that has vanished, as the test
    // with ERROR_INVALID_PARAMETER shows. It is set last, so that no other call can overwrite it.
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return OpenProcess(access, FALSE, pid);
}

TEST(RunningProduct, CopyRunningAsAdministratorIsRefused) {
  test::LogCapture log;
  TempFolder folder;
  std::filesystem::path exe = test::copy_double(folder.path());
  test::Started copy = start(exe, L"--ignore");
  ASSERT_TRUE(test::wait_for_window(copy.pid));

  CloseOptions options = quick(1s);
  // From here on the closing code opens processes through the fake, while the copy itself runs
  // normally.
  options.open_process = refuse_termination;
  Result<CloseOutcome> outcome = close_running(exe, options);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind, ErrorKind::PermissionDenied);
  EXPECT_EQ(outcome.error().text, "the overlay runs as administrator");
  EXPECT_NE(
      log.text().find("overlay " + std::to_string(copy.pid) + " cannot be ended from here, it runs as administrator\n"),
      std::string::npos);
  // With no wait at all this reads the state right after the refusal.
  EXPECT_EQ(exit_code_after(copy.process.get(), 0ms), static_cast<DWORD>(STILL_ACTIVE)) << "refused, never ended";

  // The refusal has its own advice for the user, because trying again from the installer would not
  // help; other errors get the general text.
  EXPECT_EQ(close_failure_message(outcome.error()),
            "QOR запущен от имени администратора, и установщику его не закрыть. Закройте QOR из меню значка в трее и "
            "повторите.");
  EXPECT_NE(log.text().find("overlay not closed: the overlay runs as administrator\n"), std::string::npos);
  // TerminateProcess failing with "access denied" is a Win32 error, not the refusal.
  EXPECT_EQ(close_failure_message(Error::os(ERROR_ACCESS_DENIED)),
            "QOR не закрылся. Закройте его из меню значка в трее и повторите.");

  // The copy ignores WM_CLOSE and the product refused to end it, so the test has to.
  TerminateProcess(copy.process.get(), 9);
}

// A copy may exit between being listed and being opened. OpenProcess reports
// ERROR_INVALID_PARAMETER for an ID that no longer exists, and this must count as closed rather
// than as a failure. The real copy keeps running here, as only the open is faked.
TEST(RunningProduct, CopyThatCannotBeOpenedAtAllCountsAsGone) {
  TempFolder folder;
  std::filesystem::path exe = test::copy_double(folder.path());
  test::Started copy = start(exe, L"--ignore");
  ASSERT_TRUE(test::wait_for_window(copy.pid));
  CloseOptions options = quick(1s);
  options.open_process = [](DWORD, uint32_t) -> HANDLE {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  };
  Result<CloseOutcome> outcome = close_running(exe, options);
  ASSERT_TRUE(outcome.ok());
  // True because a copy was found, even though nothing had to be ended.
  EXPECT_TRUE(outcome->closed_any);
  TerminateProcess(copy.process.get(), 9);
}

TEST(RunningProduct, ElevationAndExplorer) {
  EXPECT_TRUE(is_elevated()) << "Wine runs every program elevated";
  std::filesystem::path explorer = explorer_path();
  // Lowered before comparing, since the system may report the name in any letter case.
  EXPECT_EQ(unicode_lower(path_text(explorer.filename())), "explorer.exe");
  EXPECT_TRUE(test::exists(explorer)) << path_text(explorer);
}

TEST(RunningProduct, LaunchWithArgumentsStartsTheProductInItsFolder) {
  TempFolder folder(L"launch dir");
  std::filesystem::path exe = test::copy_double(folder.path());
  // Arguments always start it directly, elevated or not.
  // An unpaired surrogate, as "/ARGS" may carry one, must reach the product unchanged.
  const std::u16string odd = u"x\xD800y";
  // One argument holds a space and one a lone surrogate, so both the quoting and the UTF-16
  // passage are tested. Converting the arguments to UTF-8 and back would lose the surrogate.
  ASSERT_TRUE(launch_product_as(exe, {u"--echo", u"after update", odd}, true).ok());
  const std::filesystem::path echoed = folder.path() / L"argv.txt";
  ASSERT_TRUE(test::wait_until([&] { return test::exists(echoed); })) << "the product was not started";
  // The echo starts with the folder the product was started in, followed by the arguments, each
  // closed by a NUL. The 14 is 1 + 12 + 1: a NUL, "after update" and another NUL. The length is
  // passed explicitly because the literal contains NULs, and the comparison stops before the odd
  // argument, which is checked in UTF-16 below.
  EXPECT_EQ(test::read_file(echoed).substr(0, path_text(folder.path()).size() + 14),
            path_text(folder.path()) + std::string("\0after update\0", 14));
  // Twelve units and a NUL, then three units and a NUL: 17 units, or 34 bytes in the file.
  std::u16string expected = u"after update";
  expected.push_back(u'\0');
  expected += odd;
  expected.push_back(u'\0');
  const std::string raw = test::read_file(folder.path() / L"argv16.txt");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(raw.data()), raw.size() / 2), expected);
}

TEST(RunningProduct, LaunchWithoutArgumentsWhenElevatedGoesThroughExplorer) {
  TempFolder folder(L"explorer launch");
  std::filesystem::path exe = test::copy_double(folder.path());
  {
    // Wine hands this console program's standard streams on to Explorer, which outlives the
    // test and would keep CTest's output pipe open.
    test::NullStdHandles quiet;
    // Explorer starts the program on the caller's behalf, so success here does not yet mean that
    // the product runs, and no process ID comes back.
    ASSERT_TRUE(launch_product(exe, {}).ok());
  }
  std::vector<uint32_t> pids;
  // The copy can only be found by polling for its path. The condition stores the list it finds, so
  // pids holds the last result even on a timeout and the next line reports the failure.
  test::wait_until([&] { return !(pids = find_product_processes(exe)).empty(); });
  ASSERT_EQ(pids.size(), 1u) << "Explorer did not start the product";
  // Without a window the copy could not receive WM_CLOSE, and the test would depend on the
  // deadline instead.
  ASSERT_TRUE(test::wait_for_window(pids[0]));
  Result<CloseOutcome> outcome = close_running(exe, quick(test::kWaitBound));
  ASSERT_TRUE(outcome.ok());
  EXPECT_TRUE(outcome->closed_any);
}

}  // namespace
}  // namespace qor
