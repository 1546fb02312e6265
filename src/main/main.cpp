// setup.exe: the installer, the silent updater, the web setup and the uninstaller in one.
#include <windows.h>

#include "main/startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return qor::run_setup(); }
