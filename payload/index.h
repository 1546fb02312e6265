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
  std::string sha256;  // of the file the patch gives, 64 lower-case hexadecimal digits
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

// The file a patch gives, as a kept file: its path, the size of its entry in `files`, its SHA-256.
Kept patch_result(const Patched& patched, const std::vector<Entry>& files);

}  // namespace qor
