// Releases of a product as a maker ships them over time, for the model-based upgrade tests:
// a seeded generator of release sequences and a shrinker that makes a failing sequence small.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace qor::model {

// One release: every file by its "/"-separated relative path, with its bytes.
using Release = std::map<std::string, std::string>;

struct GeneratorOptions {
  // Names that differ from the previous release's only in letter case ("Models" and "models"):
  // only where the file system ignores case, as Windows does.
  bool case_changes = false;
};

// Makes r1, r2, ... from one seed; the same seed gives the same releases.
class ReleaseGenerator {
 public:
  ReleaseGenerator(uint64_t seed, GeneratorOptions options);
  Release first();
  Release next(const Release& previous);

 private:
  std::string name();
  std::string bytes();
  std::string edit(const std::string& old);
  std::string fresh_path(const std::string& under);
  void add_files(Release& release, size_t count);
  void turn_file_into_folder(Release& release);
  void turn_folder_into_file(Release& release);
  void respell(Release& release);
  bool chance(double p);
  size_t below(size_t n);

  std::mt19937_64 rng_;
  GeneratorOptions options_;
  int counter_ = 0;
};

// Names that a Windows folder cannot hold apart from another or as written, or that the setup
// keeps for itself: a release holding one must be refused before anything changes.
enum class NameFault {
  OwnName,        // the setup's own name at the top, in any letter case (".QOR-committed")
  SamePathTwice,  // one path listed twice
  CaseTwin,       // another path spelt in other letters of the volume's upper-case table
  FinalDot,       // a file respelt with a final dot, which the Win32 rules drop
  FinalBlank,     // the same with a blank
  DeviceName,     // "aux.txt", "COM1", ...
  ShortName,      // a long name and the 8.3 alias Windows may give it, side by side
  FileAndFolder,  // a file whose name another path needs as a folder
};
inline constexpr NameFault kNameFaults[] = {NameFault::OwnName,   NameFault::SamePathTwice, NameFault::CaseTwin,
                                            NameFault::FinalDot,  NameFault::FinalBlank,    NameFault::DeviceName,
                                            NameFault::ShortName, NameFault::FileAndFolder};
const char* fault_name(NameFault fault);
// The paths of release in index order with one name of that fault; `seed` picks the file.
std::vector<std::string> with_name_fault(const Release& release, NameFault fault, uint64_t seed);

// True when no two paths of the release are one on Windows (letter case ignored) and no file
// stands where another needs a folder.
bool well_formed(const Release& release);

// A readable listing of a sequence: each release's files with their sizes.
std::string describe(const std::vector<Release>& releases);

// Makes a failing sequence as small as it stays failing: drops releases, then files, until no
// single removal keeps the failure. fails gives the failure's text, or none when it passes.
std::vector<Release> shrink(std::vector<Release> releases,
                            const std::function<std::optional<std::string>(const std::vector<Release>&)>& fails);

}  // namespace qor::model
