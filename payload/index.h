// The records of a payload's index, the JSON document between the executable and the data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qor {

struct Entry {
  std::string path;  // relative, parts separated by "/"
  uint64_t size = 0;
  std::optional<uint64_t> floats_from;  // "floatsFrom": where the float section starts
  bool operator==(const Entry&) const = default;
};

struct Web {
  std::string latest;
  std::vector<std::string> mirrors;
  uint64_t size = 0;
  bool operator==(const Web&) const = default;
};

struct Kept {
  std::string path;
  uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
  bool operator==(const Kept&) const = default;
};

struct Full {
  std::string url;
  std::vector<std::string> mirrors;
  std::string signature;
  uint64_t size = 0;
  bool operator==(const Full&) const = default;
};

// A carried file that comes as a patch against a file of the installed copy: the patch is one
// zstd frame made with the base's bytes as its prefix, at the end of the data region.
struct Patched {
  std::string path;    // the carried file's path, exactly as its Entry spells it
  Kept base;           // the installed file the patch applies to: path, size, SHA-256
  uint64_t patch = 0;  // the patch frame's length in bytes
  bool operator==(const Patched&) const = default;
};

struct Lean {
  std::vector<Kept> kept;
  Full full;
  // Present exactly in an update that carries patches (magic "OVOPACK4"), in the order of their
  // frames.
  std::optional<std::vector<Patched>> patched = std::nullopt;
  bool operator==(const Lean&) const = default;
};

struct Index {
  std::string version;
  std::vector<Entry> files;
  std::optional<Web> web;
  std::optional<Lean> lean;
  std::optional<std::string> product;
  bool operator==(const Index&) const = default;
};

// Parses an index strictly: duplicate keys, missing required keys, wrong types, numbers outside
// the unsigned 64-bit range and anything but whitespace after the document are errors. A record
// may also be written as an array of its values in declared order. A cut document gives an
// unexpected-end error, every other fault an invalid-data error.
Result<Index> parse_index(std::string_view json);

// Compact JSON, keys in declared order, absent values and empty "mirrors" left out.
std::string write_index(const Index& index);

// True for an index path that the install keeps for itself: a first part "uninstall.exe" (the
// setup's own uninstaller, which the swap would replace; a folder of that name would block it),
// "~setup-new" or "~setup-old" (the staging folders, which the clean-up deletes). Letter case
// does not count, and neither do the final dots and blanks that Windows drops from a name.
bool reserved_in_install_folder(std::string_view path);

// What a lean update needs unchanged in the installed copy: its kept files, then the bases of its
// patches, each once (a base may be a kept file too).
std::vector<Kept> installed_needs(const Lean& lean);

}  // namespace qor
