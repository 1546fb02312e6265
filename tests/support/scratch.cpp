/*
 * Gives each test its own folder on disk and reads and writes whole files as bytes.
 */
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>

namespace qor::test {

Scratch::Scratch(std::string_view prefix) {
  // Test programs run side by side under ctest -j: a random part keeps their folders apart.
  static const unsigned run = std::random_device{}();
  // Keeps several Scratch objects of one process apart, even within the same test.
  static std::atomic<int> counter{0};
  // Null when no test is running, hence the name "outside".
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  path_ =
      std::filesystem::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(run) + "-" +
                                                std::to_string(counter++) + "-" + (info ? info->name() : "outside"));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

Scratch::~Scratch() {
  // With an error_code, a file still in use does not make the destructor throw.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void put(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::create_directories(file.parent_path());
  // Binary mode keeps "\n" from becoming "\r\n" on Windows.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string get(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qor::test
