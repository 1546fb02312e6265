// Runs one install and is ended inside it, as a crash or a power cut would end the setup:
//   install_probe INSTALLER FOLDER POINT
// arms the POINT-th fault point to end the process (exit code 77), then installs with the
// shortcuts and the autostart left alone. Exit code 0: installed; 1: the install stopped.
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/text.h"
#include "install/fault_point.h"
#include "install/install_copy.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  auto payload = qor::read_payload(argv[1]);
  if (!payload || !payload->has_value()) return 2;
  qor::InstallOptions options;
  options.folder = argv[2];
  options.programs_shortcut = qor::ShortcutChoice::Leave;
  options.desktop_shortcut = qor::ShortcutChoice::Leave;
  qor::fault::arm(_wtoi(argv[3]), qor::fault::Action::Exit);
  qor::InstallResult result = qor::install_copy(**payload, options, qor::drop_progress);
  if (!result.ok()) std::fprintf(stderr, "%s\n", result.message.c_str());
  return result.ok() ? 0 : 1;
}
