// The setup window's run: one window at a time, WebView2 present, the shared state, the real
// window with the page's bridge behind it, the event loop, and the end of the window's life
// turned into an exit code, a cleanup after exit and, when one was found, a newer web setup.
#pragma once

#include "args/args.h"
#include "common/mode.h"
#include "payload/payload.h"

namespace qor {

// On the main thread; returns when the window has closed: 0, 1 or 2 (the window's outcome or
// a failure), or the exit code of a newer setup that took over.
int run_window(const Payload& payload, Mode mode, const Args& args);

}  // namespace qor
