// Shared by the install tests and the install probe: the installers that make_fixtures.py
// wrote, and folder snapshots for byte-for-byte comparison.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "payload/payload.h"

namespace qor::test {

// The fixture folder (QOR_INSTALL_FIXTURES, a Unix path that Wine shows under Z:).
std::filesystem::path fixtures();
// read_payload of fixtures()\name.exe; the test fails when it cannot be read.
Payload fixture_payload(std::wstring_view name);

// Every file (its bytes) and every folder ("/") below root, by relative path with "/".
using Tree = std::map<std::string, std::string>;
Tree tree_of(const std::filesystem::path& root);

}  // namespace qor::test
