// WinGet's multi-file manifests (version, installer, default locale; manifest version 1.10.0)
// for a full installer: what a maker submits to the Windows Package Manager's repository.
#pragma once

#include <string>

namespace qor::pack {

struct WingetPackage {
  std::string identifier;  // e.g. "Verrin.QOR"
  std::string version;
  std::string installer_url;
  std::string installer_sha256;  // 64 hex digits
  std::string license;
  std::string short_description;
};

struct WingetManifests {
  std::string version_file;    // "{identifier}.yaml"
  std::string installer_file;  // "{identifier}.installer.yaml"
  std::string locale_file;     // "{identifier}.locale.ru-RU.yaml"
  std::string version;
  std::string installer;
  std::string locale;
};

WingetManifests winget_manifests(const WingetPackage& package);

// A YAML double-quoted scalar: every value is quoted, so that "1.10" stays a string.
std::string yaml_string(const std::string& text);

}  // namespace qor::pack
