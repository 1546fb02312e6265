// pack: makes the payloads that turn the bare setup into an installer, and reads them back
// through the setup's own reader and unpacking code.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/pack/commands/commands.h"

#ifdef _WIN32
#include <windows.h>

#include "common/text.h"
#endif

namespace {

// A raw string printed as it stands; its command list and exit codes must follow run() below.
constexpr char kHelp[] = R"(pack: makes and checks QOR installers.

  pack full     a full installer from a product folder
  pack lean     a lean update from an old and a new product folder
  pack web      a web setup that fetches the full installer
  pack release  a signed release: full installer, lean update, web setup, their signatures,
                latest.json, probe.bin and WinGet manifests, in one folder
  pack verify   checks a file and its minisign signature as the setup would
  pack inspect  prints the kind, version, product, records and files of a payload
  pack extract  unpacks a payload into an empty folder, as the setup would

  pack COMMAND --help   the options of one command

The same inputs always give the same bytes. Bad input is refused with a message and
nothing is written. Exit codes: 0 done, 1 failed or refused, 2 wrong usage.
)";

// Picks the command from argv[1] and hands it the arguments after that; the command's return value
// becomes the exit code. argv[0] is expected to be the program's name.
int run(const std::vector<std::string>& argv) {
  // The size test comes first, so argv[1] is not read when it is missing, and past this block
  // argv.begin() + 2 is within range.
  if (argv.size() < 2 || argv[1] == "--help" || argv[1] == "-h" || argv[1] == "help") {
    // Help that was asked for goes to stdout with exit code 0; no command at all is wrong usage,
    // so the same text goes to stderr with 2.
    std::fputs(kHelp, argv.size() < 2 ? stderr : stdout);
    return argv.size() < 2 ? 2 : 0;
  }
  std::vector<std::string> args(argv.begin() + 2, argv.end());
  const std::string& command = argv[1];
  if (command == "full") return qor::pack::make_full(args);
  if (command == "lean") return qor::pack::make_lean(args);
  if (command == "web") return qor::pack::make_web(args);
  if (command == "inspect") return qor::pack::inspect(args);
  if (command == "extract") return qor::pack::extract(args);
  if (command == "release") return qor::pack::make_release(args);
  if (command == "verify") return qor::pack::verify(args);
  std::fprintf(stderr, "pack: unknown command %s (see pack --help)\n", command.c_str());
  return 2;
}

}  // namespace

#ifdef _WIN32
// Arguments arrive as UTF-16 and are handled as UTF-8; the console is told to show UTF-8.
int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  // Converted once here, so run() and the commands get the same kind of string as on other
  // platforms.
  for (int i = 0; i < argc; ++i) args.push_back(qor::from_wide(argv[i]));
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
