// A real DLL that is not WebView2's browser library: it lacks the environment-creation export.
#include <windows.h>

extern "C" __declspec(dllexport) int not_the_entry_point() { return 0; }
