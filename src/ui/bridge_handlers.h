// The bridge's answers behind the checks: the embedded page files, the commands and the
// window operations.
#pragma once

#include <span>

#include "ui/loopback_server.h"
#include "ui/page_assets.h"
#include "ui/page_commands.h"
#include "ui/setup_window.h"
#include "ui/task_pool.h"

namespace qor {

// Every reference must outlive the server's stop().
BridgeHandlers bridge_handlers(std::span<const PageAsset> assets, CommandContext& commands, TaskPool& pool,
                               SetupWindow& window);

}  // namespace qor
