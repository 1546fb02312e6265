// What the running copy of the setup is: an installer or an uninstaller. The start-up chooses
// it from the payload; the silent runs and the window act on it.
#pragma once

namespace qor {

enum class Mode { Install, Uninstall };

}  // namespace qor
