// Windows' rules for names, written once: when two names are one entry of a folder, and which
// names Windows cannot hold as written. Every comparison of names in the setup and the pack
// tool goes through here, so the rules hold the same in every build, on every host.
#pragma once

#include <string>
#include <string_view>

namespace qor {

// One UTF-16 code unit as the file system upper-cases it when it compares names: the table
// that NTFS keeps on every volume ($UpCase, as Windows 7 and later write it). No locale, no
// full case mapping, surrogates unchanged: "ß" stays "ß", "ı" is not "i", "ς" is not "σ".
char16_t upcase_unit(char16_t unit);

// The name as the Win32 path rules open it: its final dots and blanks dropped ("a.txt. " opens
// "a.txt"). "." and ".." are left as they are. A "\\?\" path keeps them, so such a name must
// never reach the disk as written.
std::u16string_view win32_trimmed(std::u16string_view name);

// The comparison key of one name: trimmed as above, then upper-cased unit by unit. Two names
// are one entry of a folder exactly when their keys are equal.
std::u16string name_key(std::u16string_view name);
// The same for a UTF-8 name (invalid sequences replaced), the key in UTF-8.
std::string name_key(std::string_view name);

// Why Windows cannot hold this one name (a part of a path, UTF-8) as written: a character it
// refuses ("<>:\"/\\|?*", controls), a final dot or blank, a device name ("CON", "aux.txt",
// "COM1"), more than 255 UTF-16 units, invalid UTF-8, or empty. Empty text when it can.
std::string name_problem(std::string_view name);

// True for a name that opens a device wherever it stands: CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM0 to COM9 and LPT0 to LPT9 (also with the superscript digits ¹ ² ³), in any letter case,
// with or without an extension, blanks before the extension included ("nul .txt").
bool is_device_name(std::u16string_view name);

// True for a name shaped like the short (8.3) alias that Windows makes up for a long name:
// one to six characters, "~", a number, and an extension of up to three ("LONGFI~1.TXT"), in
// any letter case. Opening such a name may open another file of the same folder.
bool shaped_like_short_name(std::string_view name);

// True when Windows may give `long_name` the short alias `alias`, so that opening `alias` in
// their folder opens `long_name`. Decided without the volume: every form Windows may make up
// (the first characters, or two and a hash) counts.
bool could_be_short_name_of(std::string_view alias, std::string_view long_name);

}  // namespace qor
