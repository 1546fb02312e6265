// A scratch folder per test and two small file helpers, for the tests that work on real files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qor::test {

// A fresh folder under the system's temporary folder, named after the running test, removed
// with everything in it when the object goes.
class Scratch {
 public:
  explicit Scratch(std::string_view prefix = "qor-test");
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes bytes to file, creating its folders.
void put(const std::filesystem::path& file, std::string_view bytes = "x");

// The bytes of file, empty when it cannot be read.
std::string get(const std::filesystem::path& file);

}  // namespace qor::test
