/*
 * Checks spawn_process by starting a copy of the double and reading back what that child received.
 * With --echo the child leaves its folder and arguments in argv.txt, a NUL after each, so the file
 * is read only once the child has exited. The refusal tests turn this round and expect no argv.txt
 * at all.
 */
#include "system/windows/spawn_process.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "tests/windows/test_support.h"

namespace qor {
namespace {

// What the double wrote with --echo: its current folder, then its arguments.
std::vector<std::string> echoed(const std::filesystem::path& folder) {
  std::string data = test::read_file(folder / L"argv.txt");
  std::vector<std::string> out;
  size_t start = 0;
  // Only pieces closed by a NUL are taken. Two NULs in a row give an empty string, which is how
  // the empty argument survives the round trip.
  for (size_t end; (end = data.find('\0', start)) != std::string::npos; start = end + 1)
    out.push_back(data.substr(start, end - start));
  return out;
}

TEST(SpawnProcess, ChildReadsBackEveryArgumentAndRunsInTheFolder) {
  test::TempFolder folder(L"spawn & co");
  std::filesystem::path program = test::copy_double(folder.path() / L"Program Files", L"qor double.exe");
  // The first argument holds a space and ends in a backslash: inside quotes that backslash would
  // escape the closing quote unless it is doubled.
  const std::vector<std::string> args = {"C:\\My Games\\", "",       "say \"hi\"", "a\\\\\"b",  "tab\there",
                                         "Уставы",         "%PATH%", "& calc.exe", "trailing\\"};
  std::vector<std::string> with_switch = {"--echo"};
  with_switch.insert(with_switch.end(), args.begin(), args.end());
  Result<ScopedHandle> process = spawn_process(program, with_switch, folder.path());
  ASSERT_TRUE(process.ok()) << process.error().text;
  ASSERT_EQ(test::exit_code_after(process->get()), 0u);
  std::vector<std::string> expected = {path_text(folder.path())};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(echoed(folder.path()), expected);
}

TEST(SpawnProcess, RefusesNulAndQuotesBeforeStartingAnything) {
  test::TempFolder folder;
  std::filesystem::path program = test::copy_double(folder.path());
  // The explicit length 3 keeps the NUL and the b; built from the bare literal, the string would
  // end after a.
  Result<ScopedHandle> nul = spawn_process(program, {"--echo", std::string("a\0b", 3)}, folder.path());
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().text, "a NUL inside a program's name or argument");
  Result<ScopedHandle> quote = spawn_process(folder.path() / L"q\"or.exe", {"--echo"}, folder.path());
  ASSERT_FALSE(quote.ok());
  EXPECT_EQ(quote.error().text, "a quote inside a program's path");
  EXPECT_FALSE(test::exists(folder.path() / L"argv.txt"));
}

TEST(SpawnProcess, MissingProgramGivesTheWindowsError) {
  test::TempFolder folder;
  Result<ScopedHandle> process = spawn_process(folder.path() / L"absent.exe", std::vector<std::string>{}, std::nullopt);
  ASSERT_FALSE(process.ok());
  EXPECT_EQ(process.error().os_code, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  // The HRESULT form of a Win32 error: 0x80070000 with code 2, ERROR_FILE_NOT_FOUND, in the low
  // word.
  EXPECT_EQ(process.error().hresult(), 0x80070002u);
}

}  // namespace
}  // namespace qor
