#include "common/windows_names.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "common/debug_text.h"
#include "common/path.h"
#include "common/text.h"

namespace qor {
namespace {

#ifndef _WIN32
// The shell command that makes a new 8 MiB NTFS volume in the file image with Debian's mkntfs.
std::string new_volume(const std::string& image) {
  return "truncate -s 8M '" + image + "' && PATH=\"$PATH:/usr/sbin:/sbin\" mkntfs -F -f -q '" + image +
         "' >/dev/null 2>&1";
}

// The upper-case table that Debian's mkntfs (ntfs-3g) writes into a new volume's $UpCase, read
// back with ntfscat: 65536 little-endian code units. Windows 7 and later write the same table.
std::vector<char16_t> table_that_mkntfs_writes() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qor-upcase-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string image = (dir / "volume.img").string(), table = (dir / "upcase.bin").string();
  const std::string command = new_volume(image) + " && ntfscat -f '" + image + "' '$UpCase' > '" + table + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(table, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  std::vector<char16_t> units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) units.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  return units;
}

TEST(UpcaseTable, IsTheOneNtfsKeepsOnTheVolume) {
  const std::vector<char16_t> reference = table_that_mkntfs_writes();
  ASSERT_EQ(reference.size(), 65536u);
  size_t differences = 0;
  for (uint32_t unit = 0; unit < 65536; ++unit) {
    if (upcase_unit(static_cast<char16_t>(unit)) != reference[unit] && ++differences <= 10) {
      ADD_FAILURE() << std::hex << "U+" << unit << ": ours "
                    << static_cast<int>(upcase_unit(static_cast<char16_t>(unit))) << ", the volume's "
                    << static_cast<int>(reference[unit]);
    }
  }
  EXPECT_EQ(differences, 0u);
}

// ntfs-3g mounted with windows_names refuses what Windows cannot hold. A seeded family of
// names near its rules is created there: every name it refuses, ours refuses too; where ours
// refuses more, it is a device name that ntfs-3g does not know (COM0, LPT0, the superscript
// digits, CONIN$, CONOUT$, blanks before the extension: Windows' own list).
TEST(NameProblem, RefusesWhatNtfs3gRefusesOnAWindowsVolume) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qor-ntfs-names-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "mount");
  const std::string image = (dir / "volume.img").string(), mount = (dir / "mount").string();
  const std::string up = new_volume(image) + " && ntfs-3g -o windows_names '" + image + "' '" + mount + "'";
  ASSERT_EQ(std::system(up.c_str()), 0) << up;
  const char* const bases[] = {"con",       "CON",     "Aux",   "nul",    "prn",    "com0",    "COM1", "com9",
                               "lpt0",      "LPT3",    "COM¹",  "lpt²",   "conin$", "CONOUT$", "a",    "file",
                               "ком",       "console", "com10", "readme", "data",   "x1",      "con_", "comma",
                               "auxiliary", "n ul",    "lpt",   "ǅ",      "σ"};
  const char* const ends[] = {"", ".txt", ".", ". ", " ", "  .log", ".tar.gz", "..", " x"};
  const char* const inserts[] = {"", "", "", "", "", "", "", "", "?", "*", ":", "<", ">", "|", "\"", "\t", "\x01"};
  std::mt19937 rng(20261215);
  int refused_here = 0, refused_there = 0;
  for (int i = 0; i < 600; ++i) {
    std::string name = std::string(bases[rng() % std::size(bases)]) + ends[rng() % std::size(ends)];
    name.insert(rng() % (name.size() + 1), inserts[rng() % std::size(inserts)]);
    const std::filesystem::path at = dir / "mount" / path_from_text(name);
    const int fd = ::open(at.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    const bool taken = fd >= 0;
    if (taken) {
      ::close(fd);
      std::filesystem::remove(at);
    }
    const std::string ours = name_problem(name);
    refused_here += !ours.empty();
    refused_there += !taken;
    if (!taken) {
      EXPECT_NE(ours, "") << debug_quoted(name) << " is refused by ntfs-3g";
    } else if (!ours.empty()) {
      std::u16string base = utf8_to_utf16(name.substr(0, name.find('.')));
      while (!base.empty() && base.back() == u' ') base.pop_back();
      const std::string device = ascii_upper(utf16_to_utf8(base));
      const bool windows_only =
          ours == "the name is a Windows device name" &&
          (device == "COM0" || device == "LPT0" || device == "CONIN$" || device == "CONOUT$" || device.ends_with("¹") ||
           device.ends_with("²") || device.ends_with("³") || name.find(' ') != std::string::npos);
      EXPECT_TRUE(windows_only) << debug_quoted(name) << ": ours " << ours << ", ntfs-3g takes it";
    }
  }
  EXPECT_EQ(std::system(("umount '" + mount + "'").c_str()), 0);
  std::filesystem::remove_all(dir);
  // The family reaches both sides of the rules.
  EXPECT_GT(refused_there, 50);
  EXPECT_GT(600 - refused_here, 50);
}
#endif

TEST(NameKey, OneKeyForTheNamesOneFolderHoldsAsOne) {
  // Equal: letter case through the whole table, and the final dots and blanks Win32 drops.
  const std::pair<const char*, const char*> same[] = {
      {"a.txt", "A.TXT"}, {"модели", "МОДЕЛИ"}, {"ǆ", "Ǆ"},           {"ÿ", "Ÿ"}, {"ⓐ", "Ⓐ"}, {"dot.txt.", "DOT.TXT"},
      {"b ", "B"},        {"c. . ", "c"},       {"ｑｏｒ", "ＱＯＲ"}, {"ⴀ", "Ⴀ"}, {"ɐ", "Ɐ"}, {"σ", "Σ"},
      {"μ", "Μ"},
  };
  for (const auto& [a, b] : same)
    EXPECT_EQ(name_key(std::string_view(a)), name_key(std::string_view(b))) << a << " " << b;
  // Distinct: what a locale or full case mapping would fold, but the volume's table does not.
  const std::pair<const char*, const char*> distinct[] = {
      {"ı", "i"}, {"ı", "I"},  {"ς", "σ"},   {"µ", "μ"},           {"ſ", "s"},  {"ß", "SS"}, {"ǅ", "ǆ"},
      {"ϐ", "β"}, {"ﬀ", "ff"}, {"ა", "Ა"}, {"a.txt", "a.txt.x"}, {".a", "a"}, {" a", "a"}, {"e\u0301", "é"},
  };
  for (const auto& [a, b] : distinct)
    EXPECT_NE(name_key(std::string_view(a)), name_key(std::string_view(b))) << a << " " << b;
  // Unpaired surrogates pass unchanged, and so does everything beyond the BMP.
  EXPECT_EQ(static_cast<int>(upcase_unit(0xD801)), 0xD801);
  EXPECT_NE(name_key(std::string_view("𐐨")), name_key(std::string_view("𐐀")));
  EXPECT_EQ(std::u16string(win32_trimmed(u"..")), u"..");
  EXPECT_EQ(std::u16string(win32_trimmed(u"a. .")), u"a");
}

TEST(NameKey, PathKeyIsTheNameKeyOfEveryPart) {
  EXPECT_EQ(path_key(path_from_text("C:/Games/qor./Модели/a.bin ")),
            path_key(path_from_text("c:\\GAMES\\QOR\\модели\\A.BIN")));
  EXPECT_NE(path_key(path_from_text("C:\\a\\\\b")), path_key(path_from_text("C:\\a\\b")));
  EXPECT_NE(path_key(path_from_text("docs/ı")), path_key(path_from_text("docs/i")));
}

TEST(NameProblem, NamesWindowsCannotHoldAsWritten) {
  const std::pair<std::string, const char*> refused[] = {
      {"dot.txt.", "Windows drops a final dot or blank"},
      {"blank ", "Windows drops a final dot or blank"},
      {"...", "Windows drops a final dot or blank"},
      {"a:stream", "its name holds a character Windows refuses"},
      {"what?", "its name holds a character Windows refuses"},
      {"a*", "its name holds a character Windows refuses"},
      {"a|b", "its name holds a character Windows refuses"},
      {"<a>", "its name holds a character Windows refuses"},
      {"\"q\"", "its name holds a character Windows refuses"},
      {"tab\tname", "its name holds a control character"},
      {std::string("nul\0x", 5), "its name holds a control character"},
      {"CON", "the name is a Windows device name"},
      {"aux.txt", "the name is a Windows device name"},
      {"Com1", "the name is a Windows device name"},
      {"lpt9.log.gz", "the name is a Windows device name"},
      {"nul .txt", "the name is a Windows device name"},
      {"COM¹", "the name is a Windows device name"},
      {"conout$", "the name is a Windows device name"},
      {std::string(256, 'x'), "the name is longer than the 255 characters Windows allows"},
      {"\xff", "its name is not valid UTF-8"},
      {"", "the name is empty"},
  };
  for (const auto& [name, problem] : refused) EXPECT_EQ(name_problem(name), problem) << debug_quoted(name);
  for (const char* fine : {"a.txt", "...x", ".qor", "con1", "com10", "lpt", "console.txt", "aux_file", "COM1x.txt",
                           " leading", "a b", "Модели", "x.y.z"}) {
    EXPECT_EQ(name_problem(fine), "") << fine;
  }
  EXPECT_EQ(name_problem(std::string(255, 'x')), "");
  std::string cyrillic;
  for (int i = 0; i < 255; ++i) cyrillic += "ж";  // 510 bytes, 255 UTF-16 units
  EXPECT_EQ(name_problem(cyrillic), "");
}

TEST(ShortNames, ShapeAndWhatTheyMayOpen) {
  for (const char* alias : {"LONGFI~1.TXT", "longfi~1.txt", "A~1", "AB~12", "PROGRA~2", "GI~1.A", "AB12CD~1.X"}) {
    EXPECT_TRUE(shaped_like_short_name(alias)) << alias;
  }
  for (const char* plain :
       {"LONGFILE.TXT", "A~", "~1.TXT", "A~0", "A~1B", "LONGFIL~1", "A~1.TEXT", "a b~1", "a~1.", "a.b~1"}) {
    EXPECT_FALSE(shaped_like_short_name(plain)) << plain;
  }
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"LONGFI~1.TXT", "longfilename.txt", true},
      {"longfi~3.txt", "LongFileName.Txt", true},
      {"LONGFI~1.TXT", "longfilename.txts", true},  // the extension's first three
      {"LONGFI~1.TXT", "longfilename.text", false},
      {"LONGFI~1.TXT", "longfilename.doc", false},
      {"LONGFI~1", "longfilename.txt", false},
      {"LONGFI~1.TXT", "other.name.txt", false},
      {"MYDOCU~1.TXT", "my docu.ment.txt", true},  // blanks and inner dots dropped
      {"GITIGN~1", ".gitignore", true},
      {"A_B~1.TXT", "a+b and more.txt", true},     // what 8.3 cannot hold becomes _
      {"LO2F3A~1.TXT", "longfilename.txt", true},  // two characters and a hash
      {"LOZZZZ~1.TXT", "longfilename.txt", false},
      {"README~1.TXT", "readme.txt", false},  // fits 8.3 itself: no alias is made
      {"_~1.TXT", "имя файла.txt", true},     // the code page decides what stands for Cyrillic
      {"LONGFI~1.TXT", "LONGFI~1.TXT", false},
  };
  for (const auto& [alias, long_name, may] : cases) {
    EXPECT_EQ(could_be_short_name_of(alias, long_name), may) << alias << " for " << long_name;
  }
}

TEST(Win32FullPath, ResolvesAsTheWin32RulesDo) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"C:\\Игры\\QOR.", u"C:\\Игры\\QOR"},
      {u"C:\\Игры\\QOR. . ", u"C:\\Игры\\QOR"},
      {u"C:/Games//QOR/", u"C:\\Games\\QOR\\"},
      {u"C:\\Игры\\QOR.\\", u"C:\\Игры\\QOR\\"},
      {u"C:\\a.\\b", u"C:\\a\\b"},
      {u"C:\\a..\\b", u"C:\\a.\\b"},
      {u"C:\\a \\b", u"C:\\a \\b"},
      {u"C:\\a\\.\\b\\..\\c", u"C:\\a\\c"},
      {u"C:\\..\\a", u"C:\\a"},
      {u"C:\\a\\..", u"C:\\"},
      {u"C:\\", u"C:\\"},
      {u"\\\\server\\share\\QOR.", u"\\\\server\\share\\QOR"},
      {u"relative\\QOR.", u"relative\\QOR."},
      {u"\\\\?\\C:\\QOR.", u"\\\\?\\C:\\QOR."},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(win32_full_path(in), out) << utf16_to_utf8(in);
#ifdef _WIN32
    // The system's own resolver agrees (under Wine: Wine's), "\\?\" paths aside: it takes them
    // as they are only past its own prefix handling.
    if (in.starts_with(u"\\\\?\\") || (!in.starts_with(u"C:") && !in.starts_with(u"\\\\"))) continue;
    wchar_t full[1024];
    const DWORD n = GetFullPathNameW(reinterpret_cast<const wchar_t*>(in.c_str()), 1024, full, nullptr);
    ASSERT_GT(n, 0u) << utf16_to_utf8(in);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(full), n), out)
        << "GetFullPathNameW " << utf16_to_utf8(in);
#endif
  }
  // The long form of a path keeps what it is given: the same rules apply before it is taken.
  const std::u16string deep = u"C:\\" + std::u16string(250, u'x') + u"\\ж.";
  EXPECT_EQ(extended_length_path(deep + u"\\file.txt"), u"\\\\?\\" + win32_full_path(deep + u"\\file.txt"));
  EXPECT_EQ(extended_length_path(deep), u"\\\\?\\" + win32_full_path(deep));
}

}  // namespace
}  // namespace qor
