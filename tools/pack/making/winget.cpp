/*
 * Builds the three texts of a WinGet manifest set, with their file names, from one WingetPackage;
 * writing them to disk is left to the caller. Each text starts with the same header and ends with
 * a footer that differs in its ManifestType alone, and the part between is put together by plain
 * string joins. The package's values go through yaml_string, apart from the checksum, which goes
 * out as bare upper-case hex, and the identifier where it forms the file names.
 */
#include "tools/pack/making/winget.h"

#include <cstdio>

#include "common/text.h"

namespace qor::pack {
namespace {

constexpr char kManifestVersion[] = "1.10.0";
constexpr char kLocale[] = "ru-RU";
// What the install writes into its uninstall entry (HKCU\...\Uninstall\QOR): WinGet matches
// an installed copy by these.
constexpr char kUninstallEntry[] = "QOR";
constexpr char kDisplayName[] = "QOR";
constexpr char kPublisher[] = "Verrin";

std::string header(const WingetPackage& p) {
  return "# Made by pack release.\nPackageIdentifier: " + yaml_string(p.identifier) +
         "\nPackageVersion: " + yaml_string(p.version) + "\n";
}

std::string footer(const char* type) {
  return std::string("ManifestType: ") + type + "\nManifestVersion: " + kManifestVersion + "\n";
}

}  // namespace

std::string yaml_string(const std::string& text) {
  std::string out = "\"";
  // The bytes are read as unsigned. As signed values the bytes of UTF-8 text above 0x7f would be
  // negative, pass the test c < 0x20 and be escaped; this way Cyrillic goes out unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      // A newline becomes \x0A: four characters and the ending zero, so eight bytes are enough.
      // Left raw, YAML would fold it into a space and the value would change.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

WingetManifests winget_manifests(const WingetPackage& p) {
  WingetManifests m;
  m.version_file = p.identifier + ".yaml";
  m.installer_file = p.identifier + ".installer.yaml";
  m.locale_file = p.identifier + ".locale." + kLocale + ".yaml";
  m.version = header(p) + "DefaultLocale: " + kLocale + "\n" + footer("version");
  // The setup is silent with /S and takes its folder with /D=, as a Nullsoft installer does.
  m.installer = header(p) +
                "InstallerType: nullsoft\n"
                "Scope: user\n"
                "UpgradeBehavior: install\n"
                "ProductCode: " +
                yaml_string(kUninstallEntry) +
                "\n"
                "AppsAndFeaturesEntries:\n"
                "- DisplayName: " +
                yaml_string(kDisplayName) + "\n  Publisher: " + yaml_string(kPublisher) +
                "\n  DisplayVersion: " + yaml_string(p.version) + "\n  ProductCode: " + yaml_string(kUninstallEntry) +
                "\n"
                "Installers:\n"
                "- Architecture: x64\n"
                "  InstallerUrl: " +
                yaml_string(p.installer_url) + "\n  InstallerSha256: " + ascii_upper(p.installer_sha256) + "\n" +
                footer("installer");
  m.locale = header(p) + "PackageLocale: " + kLocale + "\nPublisher: " + yaml_string(kPublisher) +
             "\nPackageName: " + yaml_string(kDisplayName) + "\nLicense: " + yaml_string(p.license) +
             "\nShortDescription: " + yaml_string(p.short_description) + "\n" + footer("defaultLocale");
  return m;
}

}  // namespace qor::pack
